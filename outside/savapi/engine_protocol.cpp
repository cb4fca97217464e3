/*
 * Encodes and decodes the messages exchanged with the shared engine. Each frame is an 8-byte
 * header (type u16, a zero u16, payload length u32) followed by the payload. decodeHeader checks
 * the type, its direction and a per-type payload limit before any payload is read. Writer appends
 * little-endian fields and Reader takes them back in the same order. Every decoder requires all
 * fields present, no bytes left over and names free of zero bytes. Encoders cut names to the
 * protocol limits, so their frames stay within what the peer's decodeHeader accepts.
 */
#include "outside/savapi/engine_protocol.h"

#include <cstring>

namespace vz::savapi::protocol {

namespace {

// The field widths writeIdentity emits, 59 bytes in total. This sum must stay equal to that
// output, or HelloAnswer frames exceed mostPayload and are refused.
constexpr std::size_t IdentityBytes = 2 + 1 + 1 + 4 + 4 + 8 + 4 + 8 + 8 + 4 + 4 + 4 + 3 + 4;

class Writer {
public:
    void u8(std::uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { little(v, 2); }
    void u32(std::uint32_t v) { little(v, 4); }
    void u64(std::uint64_t v) { little(v, 8); }
    void bytes(const std::uint8_t* data, std::size_t size) { m_bytes.append(reinterpret_cast<const char*>(data), size); }
    void text(std::string_view s) { m_bytes.append(s); }
    const std::string& result() const { return m_bytes; }

private:
    // Appends the low size bytes of v, least significant first.
    void little(std::uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string m_bytes;
};

// Reads fields in order; once a read runs past the end every later one fails too.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool u8(std::uint8_t& v) { return little(v, 1); }
    bool u16(std::uint16_t& v) { return little(v, 2); }
    bool u32(std::uint32_t& v) { return little(v, 4); }
    bool u64(std::uint64_t& v) { return little(v, 8); }
    // m_bytes.size() - m_at cannot underflow: m_at only grows after a length check, so it never
    // passes the end.
    bool bytes(std::uint8_t* out, std::size_t size)
    {
        if (m_bytes.size() - m_at < size)
            return false;
        std::memcpy(out, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    bool text(std::size_t size, std::string& out)
    {
        if (m_bytes.size() - m_at < size)
            return false;
        out.assign(m_bytes.substr(m_at, size));
        m_at += size;
        return true;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    template<typename T>
    bool little(T& v, std::size_t size)
    {
        // A failed read leaves both v and m_at unchanged.
        if (m_bytes.size() - m_at < size)
            return false;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
        v = static_cast<T>(value);
        m_at += size;
        return true;
    }
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// The largest payload each type may carry, checked against the header's length before the payload
// is read. Result's 14 bytes are four u16 fields, the u32 warning code and the u16 name length;
// Test's 4 are options plus length; Repair's 2 are the length.
std::size_t mostPayload(MessageType type)
{
    switch (type) {
    case MessageType::Hello:
        return 8;
    case MessageType::HelloAnswer:
        return 4 + IdentityBytes;
    case MessageType::Test:
        return 4 + MostPathBytes;
    case MessageType::Repair:
        return 2 + MostVirusNameBytes;
    case MessageType::Result:
        return 14 + MostVirusNameBytes;
    case MessageType::Names:
    case MessageType::NamesEnd:
    case MessageType::Adopt:
        return 0;
    case MessageType::NamesChunk:
        return MostNamesChunkBytes;
    }
    // Reached only for a value outside the listed types; 0 then allows no payload.
    return 0;
}

// Hello, Test, Repair, Names and Adopt go from client to server; the answers go the other way. A
// frame arriving from the wrong side is refused.
bool sentBy(MessageType type, Sender from)
{
    switch (type) {
    case MessageType::Hello:
    case MessageType::Test:
    case MessageType::Repair:
    case MessageType::Names:
    case MessageType::Adopt:
        return from == Sender::Client;
    case MessageType::HelloAnswer:
    case MessageType::Result:
    case MessageType::NamesChunk:
    case MessageType::NamesEnd:
        return from == Sender::Server;
    }
    return false;
}

// Names travel without their zero: one inside would cut them short at the far end.
bool plainText(std::string_view s)
{
    return s.find('\0') == std::string_view::npos;
}

// The field order must match readIdentity and the IdentityBytes sum.
void writeIdentity(Writer& w, const EngineIdentity& id)
{
    w.u16(id.year);
    w.u8(id.month);
    w.u8(id.day);
    w.bytes(id.version, sizeof id.version);
    w.u32(id.declaredSignatures);
    w.u64(id.definitionsSize);
    w.u32(id.contentCrc);
    w.u64(id.maxFileSize);
    w.u64(id.maxScanSize);
    w.u32(id.maxRecursion);
    w.u32(id.maxFiles);
    w.u32(id.loadedSignatures);
    w.bytes(id.engineVersion, sizeof id.engineVersion);
    w.bytes(id.moduleVersion, sizeof id.moduleVersion);
}

bool readIdentity(Reader& r, EngineIdentity& id)
{
    return r.u16(id.year) && r.u8(id.month) && r.u8(id.day) && r.bytes(id.version, sizeof id.version) && r.u32(id.declaredSignatures)
        && r.u64(id.definitionsSize) && r.u32(id.contentCrc) && r.u64(id.maxFileSize) && r.u64(id.maxScanSize) && r.u32(id.maxRecursion)
        && r.u32(id.maxFiles) && r.u32(id.loadedSignatures) && r.bytes(id.engineVersion, sizeof id.engineVersion)
        && r.bytes(id.moduleVersion, sizeof id.moduleVersion);
}

} // namespace

// Leaves out loadedSignatures and the engine and module versions, so a shared engine whose build
// differs can still match on definitions and limits.
bool EngineIdentity::sameDefinitionsAndLimits(const EngineIdentity& o) const
{
    return year == o.year && month == o.month && day == o.day && std::memcmp(version, o.version, sizeof version) == 0
        && declaredSignatures == o.declaredSignatures && definitionsSize == o.definitionsSize && contentCrc == o.contentCrc && sameLimits(o);
}

bool EngineIdentity::sameLimits(const EngineIdentity& o) const
{
    return maxFileSize == o.maxFileSize && maxScanSize == o.maxScanSize && maxRecursion == o.maxRecursion && maxFiles == o.maxFiles;
}

std::optional<FrameHeader> decodeHeader(std::string_view bytes, Sender from)
{
    Reader r(bytes);
    std::uint16_t type = 0, zero = 0;
    std::uint32_t length = 0;
    // Needs exactly the header's bytes and a zero reserved field.
    if (bytes.size() != HeaderBytes || !r.u16(type) || !r.u16(zero) || !r.u32(length) || zero != 0)
        return std::nullopt;
    // Numbers outside Hello..Adopt are refused before the cast to MessageType.
    if (type < static_cast<std::uint16_t>(MessageType::Hello) || type > static_cast<std::uint16_t>(MessageType::Adopt))
        return std::nullopt;
    const auto kind = static_cast<MessageType>(type);
    if (!sentBy(kind, from) || length > mostPayload(kind))
        return std::nullopt;
    return FrameHeader { kind, length };
}

// Test, Repair and Adopt each carry one file descriptor alongside the frame; every other type
// carries none.
std::size_t descriptorsOf(MessageType type)
{
    return type == MessageType::Test || type == MessageType::Repair || type == MessageType::Adopt ? 1 : 0;
}

std::string encodeFrame(MessageType type, std::string_view payload)
{
    Writer w;
    w.u16(static_cast<std::uint16_t>(type));
    w.u16(0);
    // The length counts only the payload, not the 8 header bytes.
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.text(payload);
    return w.result();
}

std::string encode(const Hello& m)
{
    Writer w;
    // The magic lets decodeHello refuse a peer that does not speak this protocol.
    w.u32(HelloMagic);
    w.u32(m.version);
    return encodeFrame(MessageType::Hello, w.result());
}

std::string encode(const HelloAnswer& m)
{
    Writer w;
    w.u32(m.version);
    writeIdentity(w, m.identity);
    return encodeFrame(MessageType::HelloAnswer, w.result());
}

std::string encode(const TestRequest& m)
{
    Writer w;
    w.u16(m.options);
    // Cutting the name at MostPathBytes keeps the payload within Test's limit, so the peer does
    // not refuse the frame.
    const std::string_view name = std::string_view(m.name).substr(0, MostPathBytes);
    w.u16(static_cast<std::uint16_t>(name.size()));
    w.text(name);
    return encodeFrame(MessageType::Test, w.result());
}

std::string encode(const RepairRequest& m)
{
    Writer w;
    const std::string_view name = std::string_view(m.virusName).substr(0, MostVirusNameBytes);
    w.u16(static_cast<std::uint16_t>(name.size()));
    w.text(name);
    return encodeFrame(MessageType::Repair, w.result());
}

std::string encode(const TestResult& m)
{
    Writer w;
    w.u16(m.flags);
    w.u16(m.repairable);
    w.u16(m.errorCode);
    w.u16(m.errorDetail);
    w.u32(m.warningCode);
    const std::string_view name = std::string_view(m.virusName).substr(0, MostVirusNameBytes);
    w.u16(static_cast<std::uint16_t>(name.size()));
    w.text(name);
    return encodeFrame(MessageType::Result, w.result());
}

std::optional<Hello> decodeHello(std::string_view payload)
{
    Reader r(payload);
    std::uint32_t magic = 0;
    Hello m;
    // atEnd refuses a Hello with trailing bytes, even though decodeHeader allowed its length.
    if (!r.u32(magic) || !r.u32(m.version) || !r.atEnd() || magic != HelloMagic)
        return std::nullopt;
    return m;
}

std::optional<HelloAnswer> decodeHelloAnswer(std::string_view payload)
{
    Reader r(payload);
    HelloAnswer m;
    if (!r.u32(m.version) || !readIdentity(r, m.identity) || !r.atEnd())
        return std::nullopt;
    return m;
}

std::optional<TestRequest> decodeTest(std::string_view payload)
{
    Reader r(payload);
    TestRequest m;
    std::uint16_t length = 0;
    // The length is checked against the limit before the text is read; a zero length is accepted
    // for Test.
    if (!r.u16(m.options) || !r.u16(length) || length > MostPathBytes || !r.text(length, m.name) || !r.atEnd() || !plainText(m.name))
        return std::nullopt;
    return m;
}

std::optional<RepairRequest> decodeRepair(std::string_view payload)
{
    Reader r(payload);
    RepairRequest m;
    std::uint16_t length = 0;
    // Unlike Test and Result, an empty virus name is refused, since a repair needs a name.
    if (!r.u16(length) || length == 0 || length > MostVirusNameBytes || !r.text(length, m.virusName) || !r.atEnd() || !plainText(m.virusName))
        return std::nullopt;
    return m;
}

std::optional<TestResult> decodeResult(std::string_view payload)
{
    Reader r(payload);
    TestResult m;
    std::uint16_t length = 0;
    // A zero-length name is accepted here, presumably for a result that reports no detection.
    if (!r.u16(m.flags) || !r.u16(m.repairable) || !r.u16(m.errorCode) || !r.u16(m.errorDetail) || !r.u32(m.warningCode) || !r.u16(length)
        || length > MostVirusNameBytes || !r.text(length, m.virusName) || !r.atEnd() || !plainText(m.virusName))
        return std::nullopt;
    return m;
}

} // namespace vz::savapi::protocol

/*
 * Encodes and decodes the agent protocol's frames, and cuts a received byte stream into them.
 * Writer appends little-endian u32 numbers and length-prefixed texts to a payload, and frame()
 * then puts the 12-byte header in front of it. Reader walks a payload with bounds checks and
 * remembers any failure. decode() accepts a frame only when its header, its type and every field
 * check out and the fields use up the payload exactly. FrameReader buffers incoming bytes, checks
 * each header as soon as it is complete, hands whole frames to decode(), and stays broken after
 * the first bad one.
 */
#include "service/session/agent_protocol.h"

#include <cstring>

namespace vz::service::agent_protocol {

namespace {

class Writer {
public:
    void u32(std::uint32_t v)
    {
        // Lowest byte first: 0x01020304 is written as 04 03 02 01, which getU32() reads back in
        // the same order.
        for (int i = 0; i < 4; ++i)
            m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(const std::string& s)
    {
        // The length prefix counts bytes, not characters; on the receiving side, Reader::text
        // bounds it.
        u32(static_cast<std::uint32_t>(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
    }
    std::vector<std::uint8_t> frame(Type type) const
    {
        // The header is built with a second Writer so that its three numbers use the same byte
        // order; a Hello frame, for example, is 12 header bytes plus a 4-byte payload, 16 in all.
        Writer head;
        head.u32(FrameMagic);
        head.u32(static_cast<std::uint32_t>(type));
        head.u32(static_cast<std::uint32_t>(m_out.size()));
        std::vector<std::uint8_t> all = head.m_out;
        all.insert(all.end(), m_out.begin(), m_out.end());
        return all;
    }

private:
    std::vector<std::uint8_t> m_out;
};

std::uint32_t getU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16
        | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads a payload field by field; any read past its end fails the whole payload.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool u32(std::uint32_t& v)
    {
        // Written as bytes left rather than m_at + 4 > m_size; since m_at never exceeds m_size,
        // the difference cannot wrap.
        if (m_size - m_at < 4)
            return fail();
        v = getU32(m_data + m_at);
        m_at += 4;
        return true;
    }
    bool flag(bool& v)
    {
        std::uint32_t n = 0;
        // Only 0 and 1 are flags; a 2 fails the payload instead of reading as true.
        if (!u32(n) || n > 1)
            return fail();
        v = n == 1;
        return true;
    }
    // A text of at most `limit` bytes.
    bool text(std::string& s, std::uint32_t limit = MaxPayload)
    {
        std::uint32_t length = 0;
        // The length is checked against both the caller's limit and the bytes left, so a length of
        // 100 with 10 bytes remaining fails before any copy.
        if (!u32(length) || length > limit || m_size - m_at < length)
            return fail();
        s.assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    // Whole and unbroken: every byte was read.
    bool done() const { return m_ok && m_at == m_size; }

private:
    bool fail()
    {
        // Once set, m_ok stays false, so done() rejects the payload even if a later read succeeds.
        m_ok = false;
        return false;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

bool validChoice(std::uint32_t n)
{
    // Numbers above Ignore's value are rejected before the cast, so no AlertChoice outside the
    // enum reaches the hub.
    return n <= static_cast<std::uint32_t>(AlertChoice::Ignore);
}

} // namespace

std::vector<std::uint8_t> encode(const Message& message)
{
    Writer w;
    // Each overload writes its fields in the order decode() reads them back and returns the frame
    // type; changing a field order needs the matching decode case changed too.
    struct Visit {
        Writer& w;
        Type operator()(const Hello& m) { w.u32(m.version); return Type::Hello; }
        Type operator()(const TrayCommand& m) { w.u32(m.menuId); return Type::TrayCommand; }
        Type operator()(const AlertAnswer& m)
        {
            w.u32(m.alertId);
            w.u32(static_cast<std::uint32_t>(m.choice));
            return Type::AlertAnswer;
        }
        Type operator()(const LaunchResult& m)
        {
            w.u32(m.launchId);
            w.u32(m.errorCode);
            return Type::LaunchResult;
        }
        Type operator()(const TrayState& m)
        {
            w.u32(m.guard);
            w.u32(m.alerting);
            w.u32(m.automaticUpdates);
            w.u32(m.protecting);
            return Type::TrayState;
        }
        Type operator()(const Alert& m)
        {
            w.u32(m.alertId);
            w.text(m.inputs.folder);
            w.text(m.inputs.file);
            w.text(m.inputs.virusName);
            w.u32(m.inputs.repairable);
            return Type::Alert;
        }
        Type operator()(const AlertWithdrawn& m) { w.u32(m.alertId); return Type::AlertWithdrawn; }
        Type operator()(const MessageBox& m)
        {
            w.text(m.text);
            w.text(m.caption);
            w.u32(m.icon);
            w.u32(m.buttons);
            return Type::MessageBox;
        }
        Type operator()(const Launch& m)
        {
            w.u32(m.launchId);
            w.text(m.program);
            w.text(m.argument);
            return Type::Launch;
        }
        Type operator()(const TrayCommandAnswer& m)
        {
            w.u32(m.menuId);
            w.u32(static_cast<std::uint32_t>(m.outcome));
            return Type::TrayCommandAnswer;
        }
        Type operator()(const Detection& m)
        {
            w.text(m.path);
            w.text(m.virusName);
            w.u32(static_cast<std::uint32_t>(m.action));
            return Type::Detection;
        }
        Type operator()(const UpdateFailed& m)
        {
            w.text(m.reason);
            return Type::UpdateFailed;
        }
    };
    const Type type = std::visit(Visit { w }, message);
    return w.frame(type);
}

std::optional<std::uint32_t> payloadLength(const std::uint8_t* header)
{
    // Only the magic and the length are judged here; the type at offset 4 is left to decode().
    if (getU32(header) != FrameMagic)
        return std::nullopt;
    const std::uint32_t length = getU32(header + 8);
    // A header announcing more than MaxPayload (64 KiB) is refused before any of its payload is
    // awaited.
    if (length > MaxPayload)
        return std::nullopt;
    return length;
}

std::optional<Message> decode(const std::uint8_t* frame, std::size_t size)
{
    if (size < HeaderSize)
        return std::nullopt;
    const std::optional<std::uint32_t> length = payloadLength(frame);
    // The frame must be exactly the header plus the announced payload: a 20-byte frame that
    // announces 4 bytes is refused.
    if (!length || *length != size - HeaderSize)
        return std::nullopt;
    Reader r(frame + HeaderSize, *length);
    std::optional<Message> out;
    // An unknown type matches no case and leaves out empty, so it fails below.
    switch (static_cast<Type>(getU32(frame + 4))) {
    case Type::Hello: {
        Hello m;
        if (r.u32(m.version))
            out = m;
        break;
    }
    case Type::TrayCommand: {
        TrayCommand m;
        if (r.u32(m.menuId))
            out = m;
        break;
    }
    case Type::AlertAnswer: {
        AlertAnswer m;
        std::uint32_t choice = 0;
        if (r.u32(m.alertId) && r.u32(choice) && validChoice(choice)) {
            m.choice = static_cast<AlertChoice>(choice);
            out = m;
        }
        break;
    }
    case Type::LaunchResult: {
        LaunchResult m;
        if (r.u32(m.launchId) && r.u32(m.errorCode))
            out = m;
        break;
    }
    case Type::TrayState: {
        TrayState m;
        if (r.flag(m.guard) && r.flag(m.alerting) && r.flag(m.automaticUpdates) && r.flag(m.protecting))
            out = m;
        break;
    }
    case Type::Alert: {
        Alert m;
        if (r.u32(m.alertId) && r.text(m.inputs.folder) && r.text(m.inputs.file) && r.text(m.inputs.virusName) && r.flag(m.inputs.repairable))
            out = m;
        break;
    }
    case Type::AlertWithdrawn: {
        AlertWithdrawn m;
        if (r.u32(m.alertId))
            out = m;
        break;
    }
    case Type::MessageBox: {
        MessageBox m;
        if (r.text(m.text) && r.text(m.caption) && r.u32(m.icon) && r.u32(m.buttons))
            out = m;
        break;
    }
    case Type::Launch: {
        Launch m;
        if (r.u32(m.launchId) && r.text(m.program) && r.text(m.argument))
            out = m;
        break;
    }
    case Type::TrayCommandAnswer: {
        TrayCommandAnswer m;
        std::uint32_t outcome = 0;
        if (r.u32(m.menuId) && r.u32(outcome) && outcome <= static_cast<std::uint32_t>(CommandOutcome::Failed)) {
            m.outcome = static_cast<CommandOutcome>(outcome);
            out = m;
        }
        break;
    }
    case Type::Detection: {
        Detection m;
        std::uint32_t action = 0;
        // Notices use tighter text bounds than the MaxPayload default: a 300-byte virus name fails
        // against MaxVirusText of 256.
        if (r.text(m.path, MaxPathText) && r.text(m.virusName, MaxVirusText) && r.u32(action) && action <= LastDetectionAction) {
            m.action = static_cast<DetectionAction>(action);
            out = m;
        }
        break;
    }
    case Type::UpdateFailed: {
        UpdateFailed m;
        if (r.text(m.reason, MaxReasonText))
            out = m;
        break;
    }
    }
    // done() rejects trailing bytes: a Hello with an 8-byte payload reads only 4 of them and fails
    // here.
    if (!out || !r.done())
        return std::nullopt;
    return out;
}

FrameReader::State FrameReader::feed(const std::uint8_t* data, std::size_t size)
{
    // Broken is final: no later bytes are buffered.
    if (m_broken)
        return State::Broken;
    m_buffer.insert(m_buffer.end(), data, data + size);
    // A bad header is caught as soon as its 12 bytes are in, without waiting for the payload it
    // announces.
    if (m_buffer.size() >= HeaderSize && !payloadLength(m_buffer.data()))
        m_broken = true;
    return m_broken ? State::Broken : State::Ok;
}

std::optional<Message> FrameReader::next()
{
    if (m_broken || m_buffer.size() < HeaderSize)
        return std::nullopt;
    const std::optional<std::uint32_t> length = payloadLength(m_buffer.data());
    if (!length) {
        m_broken = true;
        return std::nullopt;
    }
    const std::size_t whole = HeaderSize + *length;
    // The frame is incomplete, so its bytes stay buffered until later feed() calls complete it.
    if (m_buffer.size() < whole)
        return std::nullopt;
    std::optional<Message> message = decode(m_buffer.data(), whole);
    // The frame leaves the buffer whether or not it decoded, so the buffer then starts at the next
    // header.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(whole));
    if (!message) {
        m_broken = true;
        return std::nullopt;
    }
    // The next header is checked as soon as it is there.
    if (m_buffer.size() >= HeaderSize && !payloadLength(m_buffer.data()))
        m_broken = true;
    return message;
}

} // namespace vz::service::agent_protocol

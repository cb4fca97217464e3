/*
 * Builds and reads the little-endian command record sent to the service window, and packs the
 * guard's state into the 32-bit word the service answers. SendServiceCommand and AskGuardStatus
 * encode a ServiceCommand and hand it to WindowChannel::sendCopyData. A missing answer becomes 0
 * for SendServiceCommand and nothing for AskGuardStatus. AskGuardStatus also passes any answer
 * through GuardStatusWord::decode.
 */
#include "common/service_command.h"

namespace vz {

namespace {

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16
        | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::vector<std::uint8_t> ServiceCommand::encode() const
{
    std::vector<std::uint8_t> out;
    // 13 is the three 4-byte header fields plus the trailing zero byte, so a 5-byte payload gives
    // an 18-byte record.
    out.reserve(payload.size() + 13);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    putU32(out, code);
    putU32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(0);
    return out;
}

std::optional<ServiceCommand> ServiceCommand::decode(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 13)
        return std::nullopt;
    std::uint32_t n = getU32(data);
    // Widened to 64 bits so a length near 2^32 cannot wrap when 13 is added; a 5-byte payload
    // passes only with size 18.
    if (static_cast<std::uint64_t>(n) + 13 != size)
        return std::nullopt;
    ServiceCommand c;
    c.code = getU32(data + 4);
    c.payload.assign(reinterpret_cast<const char*>(data + 12), n);
    return c;
}

std::uint32_t SendServiceCommand(WindowChannel& channel, std::uint32_t code, std::string_view payload)
{
    ServiceCommand c { code, std::string(payload) };
    return channel.sendCopyData(ServiceWindowTitle, c.encode()).value_or(0);
}

std::uint32_t GuardStatusWord::encode() const
{
    // The count has eight bits, so 300 file systems are sent as 255.
    const std::uint32_t count = fileSystems > 255 ? 255 : fileSystems;
    // guardOn and engineLoaded with 3 file systems give 0x80000000 | 1 | 4 | 0x300 = 0x80000305.
    return 0x80000000u | (guardOn ? 1u : 0u) | (daemonLinked ? 2u : 0u) | (engineLoaded ? 4u : 0u) | count << 8;
}

std::optional<GuardStatusWord> GuardStatusWord::decode(std::uint32_t answer)
{
    if (!(answer & 0x80000000u))
        return std::nullopt;
    GuardStatusWord word;
    word.guardOn = answer & 1u;
    word.daemonLinked = answer & 2u;
    word.engineLoaded = answer & 4u;
    word.fileSystems = (answer >> 8) & 0xFFu;
    return word;
}

std::optional<GuardStatusWord> AskGuardStatus(WindowChannel& channel)
{
    auto answer = channel.sendCopyData(ServiceWindowTitle, ServiceCommand { service_command::GuardStatus, {} }.encode());
    if (!answer)
        return std::nullopt;
    return GuardStatusWord::decode(*answer);
}

} // namespace vz

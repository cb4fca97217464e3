// Little-endian framing of control-device calls.
#include "platform/control_device/control_frame.h"

#include <algorithm>

namespace vz::platform {

namespace {

// Stores the least significant byte first: 0x11223344 becomes 44 33 22 11 in out[0..3]. `out`
// needs four bytes of room.
void put32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t get32(const std::uint8_t* in)
{
    // Each byte is widened before shifting, so in[3] << 24 is done in unsigned 32-bit arithmetic;
    // the bytes 44 33 22 11 read back as 0x11223344.
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8
        | static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

} // namespace

std::array<std::uint8_t, kHelloSize> encodeHello(std::uint32_t status)
{
    std::array<std::uint8_t, kHelloSize> bytes {};
    put32(bytes.data(), status);
    return bytes;
}

std::uint32_t decodeHello(std::span<const std::uint8_t, kHelloSize> bytes)
{
    return get32(bytes.data());
}

std::array<std::uint8_t, kRequestHeaderSize> encodeRequestHeader(const ControlRequestHeader& header)
{
    std::array<std::uint8_t, kRequestHeaderSize> bytes {};
    put32(bytes.data(), header.code);
    put32(bytes.data() + 4, header.inputLength);
    put32(bytes.data() + 8, header.outputLength);
    return bytes;
}

ControlRequestHeader decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes)
{
    // The fields sit at offsets 0, 4 and 8 in the order code, input length, output length; nothing
    // is checked here, so validLengths must run before the lengths size any buffer.
    return { get32(bytes.data()), get32(bytes.data() + 4), get32(bytes.data() + 8) };
}

bool validLengths(const ControlRequestHeader& header)
{
    // The limit itself passes: a length of 65536 is valid, and 65537 is not.
    return header.inputLength <= kMaxControlBufferLength && header.outputLength <= kMaxControlBufferLength;
}

std::vector<std::uint8_t> encodeReply(const ControlReply& reply)
{
    // Sized once for the header and both buffers, so the copies below stay in bounds: a 3-byte
    // input and a 5-byte output give 24 bytes, with the input at offset 16 and the output at 19.
    // The lengths written at offsets 8 and 12 are these vectors' sizes.
    std::vector<std::uint8_t> bytes(kReplyHeaderSize + reply.input.size() + reply.output.size());
    put32(bytes.data(), reply.status);
    put32(bytes.data() + 4, reply.information);
    put32(bytes.data() + 8, static_cast<std::uint32_t>(reply.input.size()));
    put32(bytes.data() + 12, static_cast<std::uint32_t>(reply.output.size()));
    std::copy(reply.input.begin(), reply.input.end(), bytes.begin() + kReplyHeaderSize);
    std::copy(reply.output.begin(), reply.output.end(), bytes.begin() + kReplyHeaderSize + static_cast<std::ptrdiff_t>(reply.input.size()));
    return bytes;
}

ControlReplyHeader decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes)
{
    return { get32(bytes.data()), get32(bytes.data() + 4), get32(bytes.data() + 8), get32(bytes.data() + 12) };
}

} // namespace vz::platform

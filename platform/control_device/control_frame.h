#pragma once

#include "platform/linux/unique_fd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The frames of the guard driver's control device (a Unix stream socket); every
// integer is 32-bit little-endian.
//   hello (server, on connect): status; 0 accepts, anything else refuses and closes
//   request: code, input length, output length, then the input bytes
//   reply: status, information, input length, output length, then both buffers
// Pure codec, no I/O: the server and the client read the frames themselves.
namespace vz::platform {

inline constexpr std::uint32_t kMaxControlBufferLength = 65536;
inline constexpr std::uint32_t kHelloAccepted = 0;
inline constexpr std::uint32_t kHelloBusy = 0x80000011;
inline constexpr std::uint32_t kHelloAccessDenied = 0xC0000022;

inline constexpr std::size_t kHelloSize = 4;
inline constexpr std::size_t kRequestHeaderSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 16;
// Descriptors that may ride with one request.
inline constexpr std::size_t kMaxControlDescriptors = 4;

struct ControlRequestHeader {
    std::uint32_t code = 0, inputLength = 0, outputLength = 0;
};

struct ControlReply {
    std::uint32_t status = 0, information = 0;
    std::vector<std::uint8_t> input, output;
    // Ride as SCM_RIGHTS with the reply's first byte (at most kMaxControlDescriptors).
    std::vector<UniqueFd> descriptors;
};

struct ControlReplyHeader {
    std::uint32_t status = 0, information = 0, inputLength = 0, outputLength = 0;
};

std::array<std::uint8_t, kHelloSize> encodeHello(std::uint32_t status);
std::uint32_t decodeHello(std::span<const std::uint8_t, kHelloSize> bytes);

std::array<std::uint8_t, kRequestHeaderSize> encodeRequestHeader(const ControlRequestHeader& header);
ControlRequestHeader decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes);
// Both lengths at most kMaxControlBufferLength: checked before anything is allocated.
bool validLengths(const ControlRequestHeader& header);

std::vector<std::uint8_t> encodeReply(const ControlReply& reply);
// The fixed part of a reply; the client checks the lengths against its own call.
ControlReplyHeader decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes);

} // namespace vz::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frames between the engine library and the shared engine (vodazedad-engine) on
// its Unix stream socket. Little-endian. A frame is a header of 8 bytes (type 2, zero
// 2, payload length 4) and its payload; a test or a repair carries exactly one
// descriptor (SCM_RIGHTS) with its header bytes, every other frame none. Every length
// is bounded by its type, and a frame that breaks any rule ends its connection.
//
//   Hello        client: magic "VZEN", protocol version 4
//   HelloAnswer  server: protocol version 4, then the identity (encodeIdentity)
//   Test         client: options 2, name length 2, name (the file's path, for
//                libclamav's messages; no zero byte)            + the file, read only
//   Repair       client: name length 2, detection name (< 64)    + the file, read-write
//   Result       server: flags 2, repairable 2, error code 2, error detail 2,
//                warning 4, name length 2, detection name (< 64)
//   Names        client: empty
//   NamesChunk    server: up to 64 KiB of detection names, each ended by "\n"
//   NamesEnd     server: empty
namespace vz::savapi::protocol {

inline constexpr std::uint32_t Version = 1;
inline constexpr std::uint32_t HelloMagic = 0x4E455A56; // "VZEN"
inline constexpr std::size_t HeaderBytes = 8;
inline constexpr std::size_t MostPathBytes = 4096;
inline constexpr std::size_t MostVirusNameBytes = 63;
inline constexpr std::size_t MostNamesChunkBytes = 64 * 1024;

enum class MessageType : std::uint16_t {
    Hello = 1,
    HelloAnswer = 2,
    Test = 3,
    Repair = 4,
    Result = 5,
    Names = 6,
    NamesChunk = 7,
    NamesEnd = 8,
    // The guard service that comes after one that ended takes this server over: the
    // frame carries the writing end of its line pipe (below --for-service); accepted
    // from root only, answered with an empty Result.
    Adopt = 9,
};

// Who sends a frame: each side accepts only the other side's types.
enum class Sender { Client, Server };

struct FrameHeader {
    MessageType type = MessageType::Hello;
    std::uint32_t length = 0;
};

// The header of a frame sent by `from`; nothing when the type is not one of that
// side's, the zero field is not zero or the length is not allowed for the type.
std::optional<FrameHeader> decodeHeader(std::string_view bytes, Sender from);
// How many descriptors a frame of this type carries (0 or 1).
std::size_t descriptorsOf(MessageType type);
// Header and payload; the payload must fit the type's bound.
std::string encodeFrame(MessageType type, std::string_view payload);

// What a client checks before it lets the shared engine test its files: the
// definitions (from their file's header: date, version, signature count, size and the
// checksum of their content) and the limits that change a verdict, besides what the
// engine information record shows.
struct EngineIdentity {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t version[4] {};
    std::uint32_t declaredSignatures = 0;
    std::uint64_t definitionsSize = 0;
    std::uint32_t contentCrc = 0;
    std::uint64_t maxFileSize = 0;
    std::uint64_t maxScanSize = 0;
    std::uint32_t maxRecursion = 0;
    std::uint32_t maxFiles = 0;
    // Shown in the engine information record; not compared.
    std::uint32_t loadedSignatures = 0;
    std::uint8_t engineVersion[3] {};
    std::uint8_t moduleVersion[4] {};

    // The same definitions under the same limits.
    bool sameDefinitionsAndLimits(const EngineIdentity& other) const;
    bool sameLimits(const EngineIdentity& other) const;
};

struct Hello {
    std::uint32_t version = Version;
};
struct HelloAnswer {
    std::uint32_t version = Version;
    EngineIdentity identity;
};
struct TestRequest {
    std::uint16_t options = 0;
    std::string name;
};
struct RepairRequest {
    std::string virusName;
};
struct TestResult {
    std::uint16_t flags = 0;
    std::uint16_t repairable = 0;
    std::uint16_t errorCode = 0;
    std::uint16_t errorDetail = 0;
    std::uint32_t warningCode = 0;
    std::string virusName;
};

// Each encoder answers the whole frame; each decoder takes a payload and answers
// nothing unless it is exactly one well-formed message.
std::string encode(const Hello& message);
std::string encode(const HelloAnswer& message);
std::string encode(const TestRequest& message);
std::string encode(const RepairRequest& message);
std::string encode(const TestResult& message);

std::optional<Hello> decodeHello(std::string_view payload);
std::optional<HelloAnswer> decodeHelloAnswer(std::string_view payload);
std::optional<TestRequest> decodeTest(std::string_view payload);
std::optional<RepairRequest> decodeRepair(std::string_view payload);
std::optional<TestResult> decodeResult(std::string_view payload);

} // namespace vz::savapi::protocol

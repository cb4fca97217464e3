#pragma once

#include <cstddef>
#include <cstdint>

// The protocol between the guard service and the driver: control codes, the filter
// record and the verdict values. Whatever carries them, these stay byte for byte.
namespace vz::driver {

inline constexpr std::uint32_t kGuardDeviceType = 0x8300;
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_NEITHER = 3;
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;

constexpr std::uint32_t guardControlCode(std::uint32_t function, std::uint32_t method)
{
    return (kGuardDeviceType << 16) | (FILE_ANY_ACCESS << 14) | (function << 2) | method;
}

constexpr std::uint32_t controlCodeMethod(std::uint32_t code)
{
    return code & 3u;
}

inline constexpr std::uint32_t IOCTL_GUARD_SET_DRIVES = guardControlCode(0, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_OFF = guardControlCode(4, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_ON = guardControlCode(5, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_SET_FILTER = guardControlCode(6, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_GET_VERSION = guardControlCode(7, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_REGISTER_EVENTS = guardControlCode(8, METHOD_NEITHER);
inline constexpr std::uint32_t IOCTL_GUARD_RELEASE_EVENT = guardControlCode(9, METHOD_NEITHER);
inline constexpr std::uint32_t IOCTL_GUARD_ANSWER = guardControlCode(0x800, METHOD_NEITHER);
inline constexpr std::uint32_t IOCTL_GUARD_GET_REQUEST = guardControlCode(0x801, METHOD_NEITHER);
inline constexpr std::uint32_t IOCTL_GUARD_HOLD = guardControlCode(0x802, METHOD_NEITHER);
// Taken by the daemon, not the driver: a 4-byte input, the pid of a child of the
// control device's client (the shared engine the service started) whose opens are
// left alone as the client's own, since it tests files for the client and an open it
// makes meanwhile would wait for the client; 0: none any more.
inline constexpr std::uint32_t IOCTL_GUARD_LEAVE_CHILD_ALONE = guardControlCode(10, METHOD_BUFFERED);
// Taken by the daemon: the kernel's watch (its fanotify permission group) outlives the
// daemon's death in its client's hands. KEEP: no input; the reply carries a duplicate
// of the group and, in its 4-byte output, the daemon's descriptor limit (the numbers
// its events may carry). TAKE: the group a client kept, as the call's descriptor, to
// a daemon whose drives are not set yet: it reads that group instead of its own from
// the next guard-on.
inline constexpr std::uint32_t IOCTL_GUARD_KEEP_GROUP = guardControlCode(11, METHOD_BUFFERED);
inline constexpr std::uint32_t IOCTL_GUARD_TAKE_GROUP = guardControlCode(12, METHOD_BUFFERED);

static_assert(IOCTL_GUARD_SET_DRIVES == 0x83000000);
static_assert(IOCTL_GUARD_OFF == 0x83000010);
static_assert(IOCTL_GUARD_ON == 0x83000014);
static_assert(IOCTL_GUARD_SET_FILTER == 0x83000018);
static_assert(IOCTL_GUARD_GET_VERSION == 0x8300001C);
static_assert(IOCTL_GUARD_REGISTER_EVENTS == 0x83000023);
static_assert(IOCTL_GUARD_RELEASE_EVENT == 0x83000027);
static_assert(IOCTL_GUARD_ANSWER == 0x83002003);
static_assert(IOCTL_GUARD_GET_REQUEST == 0x83002007);
static_assert(IOCTL_GUARD_HOLD == 0x8300200B);

inline constexpr std::uint32_t kGuardProtocolVersion = 100;

// Verdicts of IOCTL_GUARD_ANSWER. Any value not named here allows the open.
inline constexpr std::int32_t kVerdictRefuse = -1;
inline constexpr std::int32_t kVerdictNone = 0;
inline constexpr std::int32_t kVerdictAllow = 1;
inline constexpr std::int32_t kVerdictRefuseAndWait = 2;
// Allows like 1, but the file counts as not examined: the open was let through for
// who made it (the running on-demand scan), so the next open of the same file by
// anyone else is asked about.
inline constexpr std::int32_t kVerdictAllowUnexamined = 3;

// The buffers the service hands to IOCTL_GUARD_GET_REQUEST, each 256 bytes.
inline constexpr std::size_t kRequestBufferSize = 256;

// Requests by id. Several opens can be waiting at once (one asked about, others
// waiting their turn, others set aside while an alert waits), so a hold or an answer
// says which request it is for; one for a request that is over changes nothing.
// - IOCTL_GUARD_GET_REQUEST with an input buffer of at least kRequestInputWithId bytes
//   also writes, after the 256 bytes of the process tag, the request id and the
//   opener's process id (32-bit little-endian each), and hands the opened file to the
//   caller where the platform can (on Linux a descriptor with the reply).
// - IOCTL_GUARD_HOLD with a 4-byte input: the request id. The open is set aside: it
//   waits for its answer without a time-out, and the driver goes on with the next.
// - IOCTL_GUARD_ANSWER with an 8-byte input: the verdict, then the request id.
// A hold or answer without an id acts on the current request, as it always has.
inline constexpr std::size_t kRequestIdOffset = kRequestBufferSize;
inline constexpr std::size_t kOpenerPidOffset = kRequestBufferSize + 4;
inline constexpr std::size_t kRequestInputWithId = kRequestBufferSize + 8;
inline constexpr std::size_t kAnswerWithId = 8;

// Input of IOCTL_GUARD_SET_FILTER: two NUL-terminated pattern texts and two flag bytes
// that are stored and not acted on.
struct DriverFilterRecord {
    char includeText[128];
    char excludeText[128];
    std::uint8_t firstFlag;
    std::uint8_t secondFlag;
};
static_assert(sizeof(DriverFilterRecord) == 258);
static_assert(offsetof(DriverFilterRecord, includeText) == 0);
static_assert(offsetof(DriverFilterRecord, excludeText) == 128);
static_assert(offsetof(DriverFilterRecord, firstFlag) == 256);
static_assert(offsetof(DriverFilterRecord, secondFlag) == 257);

// Names of the control device.
inline constexpr const char* kControlDeviceName = "\\Device\\QelAVMon";
inline constexpr const char* kControlDeviceLink = "\\DosDevices\\QelAVMon";

} // namespace vz::driver

#pragma once

// Reading and writing the control device's stream socket with descriptors, a deadline
// and a wake-up descriptor. Not a port: only platform/control_device uses it.
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vz::platform::control_io {

using Clock = std::chrono::steady_clock;
// No deadline: wait as long as it takes.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class Outcome {
    Done,
    EndOfStream, // the peer closed (or reset) the connection
    TimedOut,
    Woken,       // the wake-up descriptor became readable
    BadAncillary,// descriptors where none may come, too many, cut short, or not descriptors
    Failed,
};

const char* describe(Outcome outcome);

// Whether descriptors may come with the bytes of this read.
enum class Descriptors { Refused, Accepted };

// Reads exactly data.size() bytes from a non-blocking stream socket. With Accepted,
// descriptors may come with the first piece read (at most kMaxControlDescriptors,
// received close-on-exec) and are appended to `received`; any later, or any other
// ancillary data, is BadAncillary. Every descriptor received on a failure is closed.
// `wakeFd` (or -1) ends the wait when it becomes readable.
Outcome receiveExactly(int fd, std::span<std::uint8_t> data, Clock::time_point deadline, int wakeFd,
    Descriptors descriptors, std::vector<UniqueFd>* received = nullptr);

// Writes all bytes to a non-blocking stream socket without raising SIGPIPE; the
// descriptors ride with the first byte.
Outcome sendAll(int fd, std::span<const std::uint8_t> data, Clock::time_point deadline, int wakeFd,
    std::span<const int> descriptors = {});

// Waits until `fd` has any of `events` (or a hang-up), the deadline passes or `wakeFd`
// is readable.
Outcome waitFor(int fd, short events, Clock::time_point deadline, int wakeFd);

} // namespace vz::platform::control_io

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vz::platform {

// One event read from a fanotify descriptor: what happened, the descriptor the kernel
// opened on the file for us (-1 for a queue overflow), and the process that caused it.
struct FanotifyEvent {
    std::uint64_t mask = 0;
    int fd = -1;
    std::int32_t pid = 0;
};

struct FanotifyBatch {
    std::vector<FanotifyEvent> events;
    // The kernel dropped events: its queue was full.
    bool overflowed = false;
    // The bytes did not hold whole events of the version this build knows. Events
    // before that point are kept; descriptors after it cannot be trusted and the
    // caller closes none it was not given.
    bool malformed = false;
};

// Splits what one read() of a fanotify descriptor returned into its events. Never
// trusts a length field beyond the bytes given, so a short or garbled buffer ends the
// batch instead of looping or reading past it.
FanotifyBatch parseFanotifyEvents(std::span<const std::uint8_t> bytes);

} // namespace vz::platform

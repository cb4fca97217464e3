#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// Files given another name, as a notification group that reports the target's handle
// names them: the key of each file renamed or linked (fileKeyOf's form).
struct NameChangeBatch {
    std::vector<std::string> files;
    bool overflowed = false;
    bool malformed = false;
};

// Splits what one read() of such a group returned, with the same distrust of lengths.
NameChangeBatch parseNameChanges(std::span<const std::uint8_t> bytes);

// A file as the kernel's name-change events name it: its file system's id (8 bytes),
// its handle's type (4 bytes) and the handle. Nothing for a file system without
// handles.
std::optional<std::string> fileKeyOf(int fd);

} // namespace vz::platform

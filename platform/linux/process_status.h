#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace vz::platform {

// A process as /proc/PID/stat tells it to every user.
struct ProcessStatus {
    char state = 0;             // 'R', 'S', 'D', 'T' stopped, 't' traced, 'Z' ended, ...
    pid_t parent = 0;
    std::uint64_t processorTicks = 0; // user and system time together, in clock ticks
};

// Nothing once the process is gone (reaped) or the file cannot be read. The name in
// the file may hold spaces and parentheses: the fields are read after its last ')'.
std::optional<ProcessStatus> processStatus(pid_t pid);

} // namespace vz::platform

/*
 * Reads /proc/PID/stat with one read into a fixed buffer. It finds the last ')', which closes the
 * process name, and then takes the state and the parent with sscanf. Finally it walks from space
 * to space to the user and system tick fields and adds them together.
 */
#include "platform/linux/process_status.h"

#include "platform/linux/unique_fd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vz::platform {

std::optional<ProcessStatus> processStatus(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    char text[1024];
    // One read of at most 1023 bytes, which leaves a byte for the NUL set below.
    const ssize_t got = ::read(file.get(), text, sizeof text - 1);
    if (got <= 0)
        return std::nullopt;
    text[got] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ')
        return std::nullopt;
    ProcessStatus status;
    int parent = 0;
    if (std::sscanf(close + 2, "%c %d", &status.state, &parent) != 2)
        return std::nullopt;
    status.parent = parent;
    // utime and stime are fields 14 and 15; the state is field 3.
    const char* at = close + 2;
    // This starts at the state (field 3) and crosses eleven spaces, so `at` ends on field 14; a
    // line that runs out of spaces first gives nothing.
    for (int field = 3; field < 14 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr)
            ++at;
    }
    if (at == nullptr)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long user = std::strtoull(at, &end, 10);
    // strtoull skips the space before stime, so `end` can be passed straight on.
    const unsigned long long system = std::strtoull(end, nullptr, 10);
    status.processorTicks = user + system;
    return status;
}

} // namespace vz::platform

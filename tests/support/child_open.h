#pragma once

#include "platform/linux/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vz::test {

// An open (or exec) done by a process of its own, so that it is neither the daemon's
// nor the service's and really waits for the guard.
class ChildOpen {
public:
    enum class Kind { Open, Exec };
    ChildOpen(const std::string& path, Kind kind = Kind::Open);
    ~ChildOpen();
    // The errno of the open (0 for success; for an exec 0 means the program ran and
    // ended well); nothing while it is still waiting after `limit`.
    std::optional<int> result(std::chrono::milliseconds limit);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    platform::UniqueFd m_pipe;
    std::optional<int> m_result;
};

} // namespace vz::test

#pragma once

#include "platform/linux/unique_fd.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vz::test {

// An open (or exec) done by a process of its own, so that it is neither the daemon's
// nor the service's and really waits for the guard.
class ChildOpen {
public:
    enum class Kind { Open, Exec };
    ChildOpen(const std::string& path, Kind kind = Kind::Open);
    // Runs a program with arguments (argv[0] is its path), its standard output thrown
    // away; its result is that of an exec.
    explicit ChildOpen(const std::vector<std::string>& argv);
    // Runs `opener` in the child: its result is the errno `opener` returns (0 for an
    // open that succeeded).
    explicit ChildOpen(const std::function<int()>& opener);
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

#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace vz::platform {

// How a running process was started, taken from it while it runs, so that it can be
// started again the same way once it has died: its program (the very file it runs,
// held open), its arguments, its environment and its standard error. For a
// root service started by hand, which no service manager would bring back.
class ProgramAgain {
public:
    // Reads process `pid` (as root: it may be any process). An Error when it has gone
    // or cannot be read whole.
    static Result<ProgramAgain> of(pid_t pid);

    // Starts it again, detached: in a session of its own, reparented to init, with
    // the same arguments, environment and standard error. Its pid.
    Result<pid_t> start() const;

    const std::vector<std::string>& arguments() const { return m_arguments; }

private:
    UniqueFd m_program;
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    UniqueFd m_standard[3];
};

} // namespace vz::platform

/*
 * Starts the program as a child process, waits for it and returns its exit code or the error that
 * stopped it.
 */
#include "platform/services/command_runner.h"

#include "platform/process/child_process.h"

namespace vz::platform {

Result<int> ProcessCommandRunner::run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    auto child = startChild(argv, environment);
    if (!child)
        return child.error();
    return waitForChild(*child, argv[0]);
}

} // namespace vz::platform

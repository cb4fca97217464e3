#pragma once

#include "common/result.h"

#include <string>
#include <vector>

namespace vz::platform {

// Runs a tool such as systemctl or start-stop-daemon and waits for its exit code, so
// that tests can record the command lines instead of running them.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // argv[0] is the program's absolute path. The program gets this process's
    // environment with `environment` ("NAME=value") added, replacing the same names.
    // The exit code; a program that cannot be run or dies by a signal is an Error.
    virtual Result<int> run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) = 0;
};

// fork and execve, no shell: standard input and output on /dev/null, standard error
// shared with this process, so that the tool's complaints reach a log.
class ProcessCommandRunner final : public CommandRunner {
public:
    Result<int> run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) override;
};

} // namespace vz::platform

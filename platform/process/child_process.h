#pragma once

#include "common/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vz::platform {

// argv[0] is the program's absolute path; no shell ever sees the arguments. Standard
// input and output are /dev/null; the environment is this process's, with
// `environment` ("NAME=value") added, replacing the same names. The child's signal mask
// is emptied (a service blocks its stop signals to wait for them). Standard error goes
// to `errorFd`, or stays this process's when it is -1; `passedFd`, when not -1, is the
// child's descriptor 3. An exec failure is the Error.
Result<pid_t> startChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}, int errorFd = -1, int passedFd = -1);
// Waits for a child started so: its exit code; one ended by a signal is an Error.
Result<int> waitForChild(pid_t child, const std::string& program);

struct ChildExit {
    int exitCode = 0;
    std::string errorOutput; // what the child wrote on standard error (its last 16 KiB)
};

// Runs the program and waits for it; one that runs longer than `limit` is killed and
// counts as failed. A program that cannot be run or dies by a signal is an Error.
Result<ChildExit> runCapturingErrors(const std::vector<std::string>& argv, std::chrono::seconds limit);

// A program left running beside this one, its standard error shared with ours (so
// that its lines reach our log). Nobody waits for it: poll() tells when it ended.
class RunningChild {
public:
    static Result<RunningChild> start(const std::vector<std::string>& argv);

    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&& other) noexcept;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    // A child still running is left to finish its work; one that ended is reaped.
    ~RunningChild();

    // The exit code once it ended (128 + the signal when one ended it); nothing while
    // it runs.
    std::optional<int> poll();
    pid_t pid() const { return m_pid; }

private:
    explicit RunningChild(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

} // namespace vz::platform

/*
 * Starts programs with fork and execve. The argument and environment arrays are built before the
 * fork, and an exec failure comes back to the parent as an errno through a close-on-exec pipe.
 * waitForChild blocks until the exit code. runCapturingErrors points the child's standard error at
 * a pipe, keeps the newest 16 KiB of it and sends SIGKILL once the time limit passes. RunningChild
 * holds a pid that only poll() reaps; poll() also runs when the object is moved over or destroyed.
 */
#include "platform/process/child_process.h"

#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace vz::platform {

namespace {

constexpr std::size_t KeptErrorOutput = 16 * 1024;

std::string_view variableName(std::string_view entry)
{
    // Without '=', find gives npos and substr takes the whole entry, so a bare name is still
    // compared as a name.
    return entry.substr(0, entry.find('='));
}

// This process's environment with the additions, built before fork: the child only
// calls functions that are safe after fork.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& additions)
{
    std::vector<std::string> merged;
    // Any entry of environ whose name an addition also has is dropped, so the addition's value
    // wins; the additions follow the kept entries in their own order.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& a : additions)
            replaced = replaced || variableName(a) == variableName(entry);
        if (!replaced)
            merged.emplace_back(entry);
    }
    merged.insert(merged.end(), additions.begin(), additions.end());
    return merged;
}

std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::int64_t monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Only differences of this value mean anything: for example, 5 s and 250000000 ns give 5250.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace

Result<pid_t> startChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int errorFd, int passedFd)
{
    // execve does no PATH search, so only an absolute path is accepted.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return Error::fromErrno("execve", EINVAL, argv.empty() ? std::string {} : argv[0]);
    const std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    // The child reports an exec failure through a close-on-exec pipe.
    int fds[2];
    // A successful execve closes the write end, so the parent reads end of file; a failing one
    // leaves it open for the errno.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return Error::fromErrno("fork", errno, argv[0]);
    if (child == 0) {
        // A service blocks its stop signals to wait for them; its children must not.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
        }
        if (errorFd >= 0)
            ::dup2(errorFd, 2);
        // When passedFd already is 3, dup2 would change nothing and close-on-exec would stay set,
        // so the flag is cleared instead.
        if (passedFd >= 0 && passedFd != 3)
            ::dup2(passedFd, 3); // a duplicate is not closed on exec
        else if (passedFd == 3)
            ::fcntl(3, F_SETFD, 0);
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        // errno is saved before write can change it; 127 is the child's exit code when exec
        // failed.
        int err = errno;
        ignoreError(::write(writeEnd.get(), &err, sizeof err), "the child exits next; nothing else can be told");
        ::_exit(127);
    }
    // The parent's copy must go, or the read below would never see end of file after a successful
    // exec.
    writeEnd.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(readEnd.get(), &err, sizeof err)) < 0 && errno == EINTR) { }
    // A whole int means exec failed, and the child is reaped so it leaves no zombie; a read of 0
    // means success and returns the pid.
    if (n == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        return Error::fromErrno("execve", err, argv[0]);
    }
    return child;
}

Result<int> waitForChild(pid_t child, const std::string& program)
{
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    if (waited < 0)
        return Error::fromErrno("waitpid", errno, program);
    if (!WIFEXITED(status))
        return Error::withText("waitpid", program + ": killed by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

namespace {

int exitCodeOf(int status)
{
    // For example, signal 9 gives 137, and a status that is neither exited nor signalled gives
    // 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

Result<ChildExit> runCapturingErrors(const std::vector<std::string>& argv, std::chrono::seconds limit)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd errorRead(fds[0]);
    UniqueFd errorWrite(fds[1]);
    auto child = startChild(argv, {}, errorWrite.get());
    if (!child)
        return child.error();
    // With our copy closed, the child is the only writer, so end of file means it closed standard
    // error or ended.
    errorWrite.reset();

    ChildExit outcome;
    // For example, a limit of 1800 s puts the deadline 1,800,000 ms from now.
    const std::int64_t deadline = monotonicMs() + static_cast<std::int64_t>(limit.count()) * 1000;
    bool killed = false;
    for (;;) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            ::kill(*child, SIGKILL);
            killed = true;
            break;
        }
        pollfd pfd { errorRead.get(), POLLIN, 0 };
        // Each wait lasts at most a second, so the deadline is checked again even while the child
        // stays silent.
        int ready = ::poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(errorRead.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the child closed its standard error: it is ending
        outcome.errorOutput.append(buffer, static_cast<std::size_t>(n));
        // Older bytes are cut from the front: for example, at 17000 bytes the first 616 go, which
        // leaves 16384.
        if (outcome.errorOutput.size() > KeptErrorOutput)
            outcome.errorOutput.erase(0, outcome.errorOutput.size() - KeptErrorOutput);
    }
    int status = 0;
    for (;;) {
        // After SIGKILL the wait blocks, since the child must end; otherwise it is checked every
        // 10 ms until the deadline.
        pid_t waited = ::waitpid(*child, &status, killed ? 0 : WNOHANG);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0)
            return Error::fromErrno("waitpid", errno, argv[0]);
        if (waited > 0)
            break;
        // Standard error closed but the child still runs (it closed it itself).
        if (monotonicMs() >= deadline) {
            ::kill(*child, SIGKILL);
            killed = true;
            continue;
        }
        ::usleep(10'000);
    }
    // A child killed for its time counts as failed, whatever status it left.
    if (killed)
        return Error::withText("waitpid", argv[0] + ": stopped after " + std::to_string(limit.count()) + " s");
    if (!WIFEXITED(status))
        return Error::withText("waitpid", argv[0] + ": killed by signal " + std::to_string(WTERMSIG(status)));
    outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

Result<RunningChild> RunningChild::start(const std::vector<std::string>& argv)
{
    auto child = startChild(argv, {}, -1);
    if (!child)
        return child.error();
    return RunningChild(*child);
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : m_pid(other.m_pid)
{
    // -1 leaves the moved-from object holding no child, so its destructor and poll do nothing.
    other.m_pid = -1;
}

RunningChild& RunningChild::operator=(RunningChild&& other) noexcept
{
    if (this != &other) {
        // A child held before is reaped if it has ended; one still running is let go unwaited.
        if (m_pid > 0)
            poll();
        m_pid = other.m_pid;
        other.m_pid = -1;
    }
    return *this;
}

RunningChild::~RunningChild()
{
    if (m_pid > 0)
        poll();
}

std::optional<int> RunningChild::poll()
{
    if (m_pid <= 0)
        return std::nullopt;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) { }
    // WNOHANG gives 0 while the child still runs.
    if (waited == 0)
        return std::nullopt;
    // Cleared so that no later poll waits on a pid the system may have given to another process.
    m_pid = -1;
    // waitpid failing here means somebody else reaped it: it ended all the same.
    return waited > 0 ? exitCodeOf(status) : 127;
}

} // namespace vz::platform

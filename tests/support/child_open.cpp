#include "tests/support/child_open.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::test {

ChildOpen::ChildOpen(const std::string& path, Kind kind)
    : ChildOpen([&] {
        if (kind == Kind::Exec) {
            ::execl(path.c_str(), path.c_str(), nullptr);
            return errno;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? errno : 0;
    })
{
}

namespace {

// The exec of a program with arguments, its argument vector made before the fork.
std::function<int()> programRun(const std::vector<std::string>& argv)
{
    auto strings = std::make_shared<std::vector<std::string>>(argv);
    auto pointers = std::make_shared<std::vector<char*>>();
    for (std::string& argument : *strings)
        pointers->push_back(argument.data());
    pointers->push_back(nullptr);
    return [strings, pointers] {
        if (pointers->size() < 2)
            return EINVAL;
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0)
            return errno;
        ::execv((*pointers)[0], pointers->data());
        return errno;
    };
}

} // namespace

ChildOpen::ChildOpen(const std::vector<std::string>& argv)
    : ChildOpen(programRun(argv))
{
}

// The child writes the errno of its open (or failed exec) to the pipe; an exec that
// succeeds closes the pipe instead.
ChildOpen::ChildOpen(const std::function<int()>& child)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ends[0]);
        const int error = child();
        if (::write(ends[1], &error, sizeof error) != sizeof error)
            ::_exit(126);
        ::_exit(0);
    }
    ::close(ends[1]);
    m_pipe = platform::UniqueFd(ends[0]);
}

ChildOpen::~ChildOpen()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> ChildOpen::result(std::chrono::milliseconds limit)
{
    if (m_result || m_pid <= 0)
        return m_result;
    pollfd readable { m_pipe.get(), POLLIN, 0 };
    if (::poll(&readable, 1, static_cast<int>(limit.count())) != 1)
        return std::nullopt;
    int error = 0;
    const ssize_t got = ::read(m_pipe.get(), &error, sizeof error);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (got == sizeof error)
        m_result = error;
    else // the program was started (its exec closed the pipe); it answers by its exit
        m_result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
    return m_result;
}

} // namespace vz::test

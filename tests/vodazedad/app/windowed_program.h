#pragma once

// The built windowed program started in a test, and waiting for what it does.
#include "tests/support/test_environment.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vz::app::test_support {

// build/appdir/vodazedad started with its arguments; killed when the test is done with it.
class WindowedProgram {
public:
    explicit WindowedProgram(const std::vector<std::string>& arguments)
    {
        std::string program = vz::test::builtAppDir() + "vodazedad";
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv { program.data() };
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    // A whole command line (the program first) started in `folder`, as nobody when the
    // tests run as root: how a file manager's action starts it for a plain user.
    struct AsPlainUser {};
    WindowedProgram(std::vector<std::string> argv, const std::string& folder, AsPlainUser)
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        if (::geteuid() == 0 && !vz::test::becomeNobody())
            ::_exit(120);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(121);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execve(args[0], args.data(), environ);
        ::_exit(122);
    }
    ~WindowedProgram()
    {
        if (m_pid > 0 && !m_reaped)
            kill();
    }
    WindowedProgram(const WindowedProgram&) = delete;
    WindowedProgram& operator=(const WindowedProgram&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    bool running() { return !waitExit(std::chrono::milliseconds(0)).has_value(); }
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace vz::app::test_support

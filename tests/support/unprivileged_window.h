#pragma once

// A window endpoint that the unprivileged user (nobody) holds, in a process of its own:
// what another user of the machine could put beside a root program's windows. It
// answers every message 1 and counts them. Only for tests that run as root.
#include "platform/window/window_endpoint.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace vz::test {

class UnprivilegedWindow {
public:
    UnprivilegedWindow(const std::string& folder, const std::string& title)
    {
        int ready[2];
        int stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(stop, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            ::_exit(serve(folder, title, ready[1], stop[0]));
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_stop = stop[1];
        char byte = 0;
        m_listening = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~UnprivilegedWindow()
    {
        if (m_pid > 0)
            static_cast<void>(stop()); // the count matters only to a test that asks for it
    }
    UnprivilegedWindow(const UnprivilegedWindow&) = delete;
    UnprivilegedWindow& operator=(const UnprivilegedWindow&) = delete;

    bool listening() const { return m_listening; }

    // Ends the endpoint's process: how many messages it was sent, or -1 when it failed.
    int stop()
    {
        if (m_pid <= 0)
            return -1;
        ::close(m_stop);
        int status = 0;
        pid_t pid = std::exchange(m_pid, -1);
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status) >= 200 ? -1 : WEXITSTATUS(status);
    }

private:
    static int serve(const std::string& folder, const std::string& title, int ready, int stop)
    {
        uid_t uid = 65534;
        gid_t gid = 65534;
        if (passwd* pw = ::getpwnam("nobody")) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return 201;
        auto endpoint = platform::WindowEndpoint::create(title, folder);
        if (!endpoint)
            return 202;
        if (::write(ready, "r", 1) != 1)
            return 203;
        int served = 0;
        for (;;) {
            pollfd waits[2] = { { endpoint->pollFd(), POLLIN, 0 }, { stop, POLLIN, 0 } };
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return 204;
            if (waits[1].revents != 0)
                return served;
            if (waits[0].revents != 0) {
                auto outcome = endpoint->serveOne([](const platform::WindowMessage&) { return 1u; }, platform::WaitMode::NoWait);
                if (outcome && *outcome == platform::ServeOutcome::Served && served < 199)
                    ++served;
            }
        }
    }

    pid_t m_pid = -1;
    int m_stop = -1;
    bool m_listening = false;
};

} // namespace vz::test

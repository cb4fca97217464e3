#include "outside/savapi/server_watch.h"

#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::savapi {

namespace {

constexpr int SliceMs = 100;

struct ProcessState {
    char state = 0;
    std::uint64_t work = 0; // user and system time, in clock ticks
};

// /proc/PID/stat: the state and times are shown to every user. Nothing when the
// process has gone.
bool readState(pid_t pid, ProcessState& out)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const platform::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return false;
    char text[1024];
    const ssize_t got = ::read(file.get(), text, sizeof text - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The name may hold anything, ")" too: the fields follow its last ")".
    const char* fields = std::strrchr(text, ')');
    if (fields == nullptr || fields[1] != ' ')
        return false;
    fields += 2;
    out.state = fields[0];
    // Fields 14 and 15 (utime, stime); the state is field 3.
    const char* at = fields;
    for (int field = 3; field < 14 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr)
            ++at;
    }
    if (at == nullptr)
        return false;
    char* end = nullptr;
    const unsigned long long user = std::strtoull(at, &end, 10);
    const unsigned long long system = std::strtoull(end, nullptr, 10);
    out.work = user + system;
    return true;
}

} // namespace

ServerWatch::ServerWatch(int socket)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
        m_pid = peer.pid;
    m_lastWork = Clock::now();
}

bool ServerWatch::answering()
{
    // A server in another pid namespace: nothing to watch by.
    if (m_pid <= 0)
        return true;
    ProcessState now;
    if (!readState(m_pid, now) || now.state == 'Z' || now.state == 'X')
        return false;
    const auto when = Clock::now();
    if (now.state == 'T' || now.state == 't') {
        if (!m_stopped) {
            m_stopped = true;
            m_stoppedSince = when;
        }
        return when - m_stoppedSince < StoppedFor;
    }
    m_stopped = false;
    if (!m_known || now.work != m_work) {
        m_known = true;
        m_work = now.work;
        m_lastWork = when;
        return true;
    }
    return when - m_lastWork < StalledFor;
}

bool awaitServer(int socket, int seconds)
{
    ServerWatch watch(socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pollfd readable { socket, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, SliceMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline || !watch.answering())
            return false;
    }
}

} // namespace vz::savapi

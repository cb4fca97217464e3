/*
 * Decides whether the shared engine server can still answer a waiting call, and waits on its
 * socket in 100 ms slices. ServerWatch takes the server's pid from the socket's peer credentials.
 * Each answering() call then reads that process's status: an ended or zombie process fails at
 * once, a stopped one fails after StoppedFor, and a running one fails only when its processor
 * ticks stay unchanged for StalledFor. awaitServer polls the socket and checks its deadline and
 * the watch between slices.
 */
#include "outside/savapi/server_watch.h"

#include "platform/linux/process_status.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace vz::savapi {

namespace {

// A poll slice is this long, so the deadline and the watch are checked about ten times a second.
constexpr int SliceMs = 100;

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
    const std::optional<platform::ProcessStatus> now = platform::processStatus(m_pid);
    if (!now || now->state == 'Z' || now->state == 'X')
        return false;
    const auto when = Clock::now();
    if (now->state == 'T' || now->state == 't') {
        if (!m_stopped) {
            m_stopped = true;
            m_stoppedSince = when;
        }
        return when - m_stoppedSince < StoppedFor;
    }
    m_stopped = false;
    // The first reading only records the ticks, because a stall can only be measured from a known
    // starting value.
    if (!m_known || now->processorTicks != m_work) {
        m_known = true;
        m_work = now->processorTicks;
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
        // EINTR is not a failure: the loop checks the deadline and the watch, then polls again.
        if (ready < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline || !watch.answering())
            return false;
    }
}

} // namespace vz::savapi

/*
 * Keeps a fanotify permission group answering opens after the daemon's connection ends. A
 * background thread first waits for that connection to hang up or for take(). After a hang-up it
 * refuses the event numbers the daemon had read. It then reads permission events itself: its own
 * process's opens are allowed, and others are decided at once by m_atOnce or queued for two
 * decider threads that call m_tested. The reader and the deciders share the queue under m_lock and
 * m_changed. take() wakes the thread through the eventfd, joins it and hands back the group, which
 * is empty if no taker came within m_limit.
 */
#include "platform/control_device/watch_keeper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Only events with one of these bits are answered; all other events have their descriptor closed
// without a response.
constexpr std::uint64_t kPermissionEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM | FAN_ACCESS_PERM;
// Opens read and not yet decided; past them the rest wait in the kernel's queue.
constexpr std::size_t kMostWaiting = 1024;
// The number of threads that run m_tested on queued opens.
constexpr int kDeciders = 2;

void respond(int group, int fd, bool allow)
{
    // The response names the event's descriptor number; a failed write is only logged.
    const fanotify_response response { fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY) };
    if (::write(group, &response, sizeof response) != sizeof response)
        std::fprintf(stderr, "QelAVSrv: cannot answer an open while the daemon is away: %s\n", std::strerror(errno));
}

} // namespace

WatchKeeper::WatchKeeper(UniqueFd group, std::uint32_t daemonNumbers, UniqueFd connection, AtOnce atOnce, Tested tested,
    std::chrono::milliseconds limit)
    : m_group(std::move(group))
    , m_daemonNumbers(daemonNumbers)
    , m_connection(std::move(connection))
    , m_atOnce(std::move(atOnce))
    , m_tested(std::move(tested))
    , m_limit(limit)
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Started in the body, so every member, m_wake included, is initialized before the thread uses
    // it.
    m_thread = std::thread([this] { serve(); });
}

WatchKeeper::~WatchKeeper()
{
    // A group nobody took goes: the kernel lets its opens through.
    take();
}

UniqueFd WatchKeeper::take()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        if (::write(m_wake.get(), &one, sizeof one) != sizeof one) {
            // The counter is set already: the thread wakes all the same.
        }
        m_thread.join();
    }
    return std::move(m_group);
}

void WatchKeeper::serve()
{
    // Until the daemon's connection ends (or this keeper is dropped).
    for (;;) {
        // POLLRDHUP marks the end of the daemon's connection, and poll also reports errors and
        // hang-ups. The wake is checked first, so a take() before that end returns with no
        // deciders started and the group untouched.
        pollfd watched[2] = { { m_connection.get(), POLLRDHUP, 0 }, { m_wake.get(), POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents != 0)
            break;
    }
    for (int i = 0; i < kDeciders; ++i)
        m_deciders.emplace_back([this] { decideWaiting(); });
    const bool kept = keep();
    finishWaiting();
    // After a timeout or a poll failure the group is closed, which lets opens through; when woken,
    // it stays for take().
    if (!kept)
        m_group.reset();
}

bool WatchKeeper::keep()
{
    // The events the dead daemon read: refused by their numbers, before any is read
    // here (a number answered now may only be one of those).
    int answered = 0;
    // Every number from 0 to m_daemonNumbers - 1 is tried. Writes for numbers with no pending
    // event fail and are not counted.
    for (std::uint32_t fd = 0; fd < m_daemonNumbers; ++fd) {
        const fanotify_response refuse { static_cast<std::int32_t>(fd), FAN_DENY };
        if (::write(m_group.get(), &refuse, sizeof refuse) == sizeof refuse)
            ++answered;
    }
    std::fprintf(stderr, "QelAVSrv: the interception daemon's watch is kept while it is away; %d opens it was examining are refused\n", answered);
    const auto deadline = std::chrono::steady_clock::now() + m_limit;
    const std::int32_t own = static_cast<std::int32_t>(::getpid());
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            std::fputs("QelAVSrv: no daemon took the kept watch over in time; it is let go, and opens pass until the daemon is back\n", stderr);
            return false;
        }
        bool full = false;
        {
            std::lock_guard lock(m_lock);
            full = m_waiting.size() >= kMostWaiting;
        }
        // Once 1024 opens are waiting, POLLIN is dropped and poll wakes every 10 ms to recheck,
        // leaving further events in the kernel's queue.
        pollfd watched[2] = { { m_group.get(), static_cast<short>(full ? 0 : POLLIN), 0 }, { m_wake.get(), POLLIN, 0 } };
        if (::poll(watched, 2, static_cast<int>(std::min<long long>(left, full ? 10 : left))) < 0 && errno != EINTR)
            return false;
        if (watched[1].revents != 0)
            return true;
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        const ssize_t got = ::read(m_group.get(), buffer.data(), buffer.size());
        if (got <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
        for (ssize_t rest = got; FAN_EVENT_OK(event, rest); event = FAN_EVENT_NEXT(event, rest)) {
            // Events without a descriptor carry nothing to answer and are skipped.
            if (event->fd < 0)
                continue;
            const int fd = event->fd;
            if ((event->mask & kPermissionEvents) == 0) {
                ::close(fd);
                continue;
            }
            // This process's own opens pass: its other threads must never wait here.
            if (event->pid == own) {
                respond(m_group.get(), fd, true);
                ::close(fd);
                continue;
            }
            // The decision gets a descriptor of its own; the event's number answers it.
            auto held = files::holdDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            // If no duplicate can be held, the open is allowed. A nullopt from m_atOnce sends the
            // open to the deciders' queue.
            std::optional<bool> now = held ? m_atOnce(*held, event->pid) : std::optional<bool>(true);
            if (now) {
                respond(m_group.get(), fd, *now);
                ::close(fd);
                continue;
            }
            {
                std::lock_guard lock(m_lock);
                m_waiting.push_back(Waiting { fd, std::move(*held), event->pid });
            }
            m_changed.notify_one();
        }
    }
}

void WatchKeeper::decideWaiting()
{
    for (;;) {
        Waiting next;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_finishing || !m_waiting.empty(); });
            // A decider returns only when the queue is empty, so after m_finishing is set every
            // queued open is still answered before the join.
            if (m_waiting.empty())
                return;
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        respond(m_group.get(), next.fd, m_tested(next.file, next.pid));
        ::close(next.fd);
    }
}

void WatchKeeper::finishWaiting()
{
    {
        std::lock_guard lock(m_lock);
        m_finishing = true;
    }
    m_changed.notify_all();
    for (std::thread& decider : m_deciders)
        decider.join();
    m_deciders.clear();
}

} // namespace vz::platform

/*
 * Runs a worker thread that starts the named service again after its client vanished while
 * guarding. clientVanished stores the client's pidfd, marks a restart due and wakes the thread,
 * which waits a pause that grows with restarts in a row. It then gives the old process up to
 * kExitWait to end and asks the service manager to start the service; an uninstalled service is
 * relaunched from the ProgramAgain record that clientOpened read. clientOpened cancels a restart
 * still pausing. Every field shared with the thread is guarded by m_lock, and the slow calls run
 * with it released.
 */
#include "driver/daemon/service_restarter.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace vz::daemon {

ServiceRestarter::ServiceRestarter(ServiceManager& services, std::string name)
    : m_services(services)
    , m_name(std::move(name))
{
    // The thread starts last in the constructor, once every member it reads is initialized.
    m_thread = std::thread([this] { run(); });
}

ServiceRestarter::~ServiceRestarter()
{
    stop();
}

std::chrono::milliseconds ServiceRestarter::pauseBefore(int restartsInARow)
{
    if (restartsInARow <= 0)
        return std::chrono::milliseconds(0);
    // The first restart has no pause; after that, 1 gives 1000 ms, 2 gives 2000 ms and 3 gives
    // 4000 ms. Capping doublings at 5 keeps the shift small: 6 or more gives 32000 ms, cut to
    // kLongestPause, 30000 ms.
    const int doublings = std::min(restartsInARow - 1, 5);
    return std::min(std::chrono::milliseconds(1000) * (1 << doublings), kLongestPause);
}

void ServiceRestarter::clientOpened(pid_t client)
{
    // Read before the lock: /proc may be slow, and the client is alive now.
    std::optional<platform::ProgramAgain> again;
    if (client > 0) {
        auto read = platform::ProgramAgain::of(client);
        if (read)
            again = std::move(*read);
        else
            std::fprintf(stderr, "QelAVMon: how the client was started cannot be read: %s\n", read.error().text().c_str());
    }
    std::lock_guard lock(m_lock);
    m_due = false;
    m_openedAt = std::chrono::steady_clock::now();
    // With pid 0 the earlier record is kept; a known pid replaces it, with nothing when reading
    // failed.
    if (client > 0)
        m_again = std::move(again);
}

void ServiceRestarter::clientVanished(platform::UniqueFd client)
{
    std::lock_guard lock(m_lock);
    m_client = std::move(client);
    // A client that stayed at least kSettled resets the run, so the coming restart has no pause.
    if (std::chrono::steady_clock::now() - m_openedAt >= kSettled)
        m_inARow = 0;
    m_due = true;
    m_changed.notify_all();
}

void ServiceRestarter::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void ServiceRestarter::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // The predicate makes spurious wakeups harmless; stopping wins over a due restart.
        m_changed.wait(lock, [this] { return m_due || m_stopping; });
        if (m_stopping)
            return;
        const auto at = std::chrono::steady_clock::now() + pauseBefore(m_inARow);
        // A client that comes meanwhile (systemd restarted the service) cancels it.
        m_changed.wait_until(lock, at, [this] { return !m_due || m_stopping; });
        if (m_stopping)
            return;
        // clientOpened cleared m_due during the pause: no restart, and m_inARow is left as it was.
        if (!m_due)
            continue;
        m_due = false;
        // Counted before restarting, so a client that vanishes again soon waits longer.
        ++m_inARow;
        platform::UniqueFd client = std::move(m_client);
        // Unlocked for the poll and the service-manager calls, which may block, so clientOpened,
        // clientVanished and stop are not held up.
        lock.unlock();
        if (client.valid()) {
            pollfd ended { client.get(), POLLIN, 0 };
            // The pidfd polls readable once the process has ended; a time-out (0) or an error (-1)
            // is only reported, and the restart still goes ahead.
            if (::poll(&ended, 1, static_cast<int>(kExitWait.count())) != 1)
                std::fprintf(stderr, "QelAVMon: the client's process has not ended; the service %s is asked to start all the same\n",
                    m_name.c_str());
        }
        restart();
        lock.lock();
    }
}

void ServiceRestarter::restart()
{
    auto state = m_services.query(m_name);
    if (!state) {
        std::fprintf(stderr, "QelAVMon: cannot ask for the service %s: %s\n", m_name.c_str(), state.error().text().c_str());
        return;
    }
    if (*state == ServiceState::NotInstalled) {
        std::optional<platform::ProgramAgain> again;
        {
            std::lock_guard lock(m_lock);
            // The swap takes the record out under the lock, so it is used at most once until
            // clientOpened stores another.
            again.swap(m_again);
        }
        if (!again) {
            std::fprintf(stderr, "QelAVMon: the service %s is not installed: not started again\n", m_name.c_str());
            return;
        }
        // Started by hand: started again as it was.
        auto started = again->start();
        if (!started)
            std::fprintf(stderr, "QelAVMon: cannot start %s again as it was started: %s\n", again->arguments().front().c_str(),
                started.error().text().c_str());
        else
            std::fprintf(stderr, "QelAVMon: its client went away while guarding; %s, started by hand, is started again as it was (pid %d)\n",
                again->arguments().front().c_str(), static_cast<int>(*started));
        return;
    }
    auto started = m_services.start(m_name);
    if (!started)
        std::fprintf(stderr, "QelAVMon: cannot start the service %s again: %s\n", m_name.c_str(), started.error().text().c_str());
    else
        std::fprintf(stderr, "QelAVMon: its client went away while guarding; the service %s is started again\n", m_name.c_str());
}

} // namespace vz::daemon

#pragma once

#include "common/service_manager.h"
#include "platform/linux/unique_fd.h"
#include "platform/process/program_again.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vz::daemon {

// Starts the guard service again when it went away while it guarded: its control
// connection closed with its request event still registered (a service that stops
// releases the event first, and then stops the daemon). The daemon runs as long as the
// machine is guarded, so it is the one left to notice. Where systemd runs, the unit's
// Restart= does the same; asking a unit that runs or is restarting already to start
// changes nothing.
//
// A service started by hand (not installed) is started again as it was started: the
// same program, arguments, environment and standard descriptors.
//
// A service that keeps dying is started again after growing pauses (nothing, 1 s, 2 s,
// 4 s, ... at most 30 s); one that has stayed a minute starts the count anew.
class ServiceRestarter {
public:
    static constexpr std::chrono::milliseconds kLongestPause { 30'000 };
    static constexpr std::chrono::milliseconds kSettled { 60'000 };
    // How long a vanished client's process is given to end.
    static constexpr std::chrono::milliseconds kExitWait { 5'000 };

    ServiceRestarter(ServiceManager& services, std::string name);
    ~ServiceRestarter();
    ServiceRestarter(const ServiceRestarter&) = delete;
    ServiceRestarter& operator=(const ServiceRestarter&) = delete;

    // A client took over the control device (registered its request event): a restart
    // still waiting is not needed. `client` (0: unknown) is read for how it was
    // started: a service started by hand, not installed, is started again so.
    void clientOpened(pid_t client = 0);
    // The client went while it guarded: the service is started again once its process
    // `client` (a pidfd; none: not waited for) has ended. Its socket closes while it is
    // still exiting, and a service manager asked then finds the service running.
    void clientVanished(platform::UniqueFd client = {});
    // Ends the thread; a restart still waiting is dropped.
    void stop();

    // The pause before the restart that follows `restartsInARow` others.
    static std::chrono::milliseconds pauseBefore(int restartsInARow);

private:
    void run();
    void restart();

    ServiceManager& m_services;
    const std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_due = false;
    bool m_stopping = false;
    int m_inARow = 0;
    platform::UniqueFd m_client;
    std::optional<platform::ProgramAgain> m_again;
    std::chrono::steady_clock::time_point m_openedAt {};
    std::thread m_thread;
};

} // namespace vz::daemon

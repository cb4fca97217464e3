#pragma once

#include "common/drives.h"
#include "common/result.h"
#include "driver/daemon/service_restarter.h"
#include "driver/guard_driver.h"
#include "driver/tick_source.h"
#include "platform/control_device/control_device_server.h"
#include "platform/drives/guard_drives.h"
#include "platform/fanotify/fanotify_kernel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vz::daemon {

// The interception daemon: the guard driver's logic on the fanotify kernel, steered
// through the control device. Closing the control connection is closing the device.
// It owns the drive letters: it publishes them beside the control device and, when a
// file system is mounted while the client has drives switched on, attaches it as the
// service would (set-drives with every letter there is).
class GuardDaemon final : public platform::ControlSession {
public:
    // How long opens wait for a client that went away while it guarded to come back:
    // the time an unanswered open may wait. Past it, every held open passes and no
    // drive is watched until a client switches the guard on again.
    static constexpr std::chrono::milliseconds kAwayLimit { driver::kHoldTick * driver::kHoldTimeoutTicks };

    // Opens the kernel side and starts the driver. `controlFolder` holds the control
    // device's socket (root's alone). A `restarter` (outliving the daemon) hears of a
    // client that went away while it guarded.
    static Result<std::unique_ptr<GuardDaemon>> start(platform::GuardDrives& drives, const std::string& controlFolder,
        ServiceRestarter* restarter = nullptr);
    ~GuardDaemon() override;

    // Lets every held open through, stops answering and closes the device.
    void stop();

    const std::string& controlDevicePath() const;
    std::uint64_t overflows() const { return m_kernel->overflows(); }

    // platform::ControlSession, on the control device's thread.
    void opened(const platform::ControlPeer& peer) override;
    platform::ControlReply call(platform::ControlCall& call) override;
    void closed() override;

private:
    // Under m_controlLock.
    platform::ControlReply leaveChildAlone(const platform::ControlCall& call);
    platform::ControlReply shareGroup();
    platform::ControlReply takeGroup(platform::ControlCall& call);
    GuardDaemon(platform::GuardDrives& drives, std::unique_ptr<platform::FanotifyKernel> kernel);
    void publishDrives();
    void watchMounts();
    void mountsChanged();
    // Under m_controlLock: the driver's close; held opens pass, no drive is watched.
    void letGo(const char* why);
    void awayTimedOut();

    std::unique_ptr<platform::FanotifyKernel> m_kernel;
    driver::SteadyTickSource m_ticks;
    driver::GuardDriver m_driver;
    std::unique_ptr<platform::ControlDeviceServer> m_server;
    std::int32_t m_clientPid = 0;
    std::atomic<bool> m_stopped { false };
    ServiceRestarter* m_restarter = nullptr;
    // The client's process, so that a restart waits until it has ended.
    platform::UniqueFd m_clientProcess;
    // Under m_controlLock: the client went away while it guarded and is awaited; the
    // timer ends the wait.
    bool m_away = false;
    // Under m_controlLock: the connected client has registered its request event.
    bool m_clientRegistered = false;
    // Under m_controlLock: a group taken over waits for the guard-on to be read.
    bool m_eventsPaused = false;
    platform::UniqueFd m_awayTimer;

    platform::GuardDrives& m_drives;
    std::string m_drivesPath;
    // Control calls and the daemon's own set-drives one at a time: a close must not be
    // followed by a set-drives that switches the drives on again.
    std::mutex m_controlLock;
    platform::UniqueFd m_mountTable;
    platform::UniqueFd m_wake;
    std::thread m_mountWatcher;
};

} // namespace vz::daemon

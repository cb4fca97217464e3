#pragma once

#include "common/drives.h"
#include "common/result.h"
#include "driver/guard_driver.h"
#include "driver/tick_source.h"
#include "platform/control_device/control_device_server.h"
#include "platform/fanotify/fanotify_kernel.h"

#include <memory>
#include <mutex>
#include <string>

namespace vz::daemon {

// The interception daemon: the guard driver's logic on the fanotify kernel, steered
// through the control device. Closing the control connection is closing the device.
class GuardDaemon final : public platform::ControlSession {
public:
    // Opens the kernel side and starts the driver. `controlFolder` holds the control
    // device's socket (root's alone).
    static Result<std::unique_ptr<GuardDaemon>> start(const DriveTable& drives, const std::string& controlFolder);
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
    GuardDaemon(std::unique_ptr<platform::FanotifyKernel> kernel);

    std::unique_ptr<platform::FanotifyKernel> m_kernel;
    driver::SteadyTickSource m_ticks;
    driver::GuardDriver m_driver;
    std::unique_ptr<platform::ControlDeviceServer> m_server;
    std::int32_t m_clientPid = 0;
    bool m_stopped = false;
};

} // namespace vz::daemon

#pragma once

#include "platform/control_device/control_device_client.h"
#include "platform/control_device/watch_keeper.h"
#include "platform/linux/unique_fd.h"
#include "service/driver_link/driver_connection.h"

#include <memory>
#include <optional>
#include <string>

namespace vz::platform {

// The guard service's handle of the driver: the control device's client, and the
// request event as an eventfd handed over with register-events.
class ControlDeviceConnection final : public service::DriverConnection {
public:
    explicit ControlDeviceConnection(std::string socketPath);

    Result<void> open() override;
    Result<service::DriverReply> control(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength) override;
    Result<service::DriverReply> registerRequestEvent() override;
    bool waitForRequest(std::chrono::milliseconds limit) override;
    void resetRequestEvent() override;
    void closeRequestEvent() override;
    bool broken() const override;
    bool keepWatch(const WatchRules& rules, std::chrono::milliseconds limit) override;
    bool handWatchBack() override;
    void dropWatch() override;

private:
    // Whether the daemon has hung up: between calls it sends nothing, so anything to
    // read is its end.
    bool hungUp();

    std::string m_socketPath;
    std::optional<ControlDeviceClient> m_client;
    UniqueFd m_requestEvent;
    bool m_hungUp = false;
    // The daemon's group, kept (and served while no daemon reads it).
    std::unique_ptr<WatchKeeper> m_keeper;
};

} // namespace vz::platform

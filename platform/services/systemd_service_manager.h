#pragma once

#include "common/service_manager.h"
#include "platform/services/command_runner.h"

#include <string>

namespace vz::platform {

// Services as systemd units `<unitFolder>/<name>.service`, driven through systemctl.
// The display name has no place in a unit and is not written.
class SystemdServiceManager final : public ServiceManager {
public:
    static constexpr const char* Tool = "/bin/systemctl";
    static constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

    SystemdServiceManager(std::string unitFolder, CommandRunner& runner);

    // Writes the unit, reloads systemd and enables the unit when it starts at boot.
    Result<void> install(const ServiceDefinition& service) override;
    // Disables the unit, deletes it and reloads systemd.
    Result<void> remove(std::string_view name) override;
    // Waits for systemd to start the unit (for Type=simple: until it is forked).
    Result<void> start(std::string_view name) override;
    // Queues the stop and returns (--no-block).
    Result<void> stop(std::string_view name) override;
    // NotInstalled without a unit file, else Running when `is-active`.
    Result<ServiceState> query(std::string_view name) override;

private:
    Result<void> systemctl(std::vector<std::string> arguments);
    Result<bool> unitExists(std::string_view name);

    std::string m_unitFolder;
    CommandRunner& m_runner;
};

} // namespace vz::platform

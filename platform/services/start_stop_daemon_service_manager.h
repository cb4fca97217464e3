#pragma once

#include "common/service_manager.h"
#include "platform/services/command_runner.h"

#include <string>

namespace vz::platform {

// Services on Debian's start-stop-daemon, for machines without systemd: a definition
// file `<definitions>/<name>.service` per service (definition_file.h), and per running
// service a pid file and a log `<state>/<name>.pid|.log`. Nothing starts it at boot:
// startAtBoot is only recorded.
class StartStopDaemonServiceManager final : public ServiceManager {
public:
    static constexpr const char* Tool = "/sbin/start-stop-daemon";

    StartStopDaemonServiceManager(std::string definitionsFolder, std::string stateFolder);
    StartStopDaemonServiceManager(std::string definitionsFolder, std::string stateFolder, CommandRunner& runner);

    // VODAZEDAD_SERVICES_DIR, else /etc/vodazedad/services.
    static std::string defaultDefinitionsFolder();
    // The runtime folder's "services".
    static std::string defaultStateFolder();

    Result<void> install(const ServiceDefinition& service) override;
    Result<void> remove(std::string_view name) override;
    Result<void> start(std::string_view name) override;
    Result<void> stop(std::string_view name) override;
    Result<ServiceState> query(std::string_view name) override;

    // The pid file of a service (whether or not it exists).
    std::string pidFile(std::string_view name) const;

private:
    Result<ServiceDefinition> readDefinition(std::string_view name);
    // Running or Stopped by the pid file; the state folder is made when missing.
    Result<ServiceState> runState(std::string_view name);

    std::string m_definitions;
    std::string m_state;
    ProcessCommandRunner m_processRunner;
    CommandRunner& m_runner;
};

} // namespace vz::platform

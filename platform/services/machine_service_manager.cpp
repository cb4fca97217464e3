/*
 * Picks the machine's service manager by checking runtime paths, and tells whether this process
 * may manage services. Under systemd, a private class bundles a process runner with the systemd
 * adapter, so that the returned pointer owns both. Otherwise the start-stop-daemon adapter gets
 * its default definitions and state folders.
 */
#include "platform/services/machine_service_manager.h"

#include "platform/services/start_stop_daemon_service_manager.h"
#include "platform/services/systemd_service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// The systemd adapter keeps a reference to its runner; this one owns it.
class OwningSystemdServiceManager final : public ServiceManager {
public:
    // m_runner is declared before m_manager, so it is built first and the reference passed here
    // points at a live object.
    OwningSystemdServiceManager() : m_manager(SystemdServiceManager::DefaultUnitFolder, m_runner) {}
    Result<void> install(const ServiceDefinition& s) override { return m_manager.install(s); }
    Result<void> remove(std::string_view name) override { return m_manager.remove(name); }
    Result<void> start(std::string_view name) override { return m_manager.start(name); }
    Result<void> stop(std::string_view name) override { return m_manager.stop(name); }
    Result<ServiceState> query(std::string_view name) override { return m_manager.query(name); }

private:
    ProcessCommandRunner m_runner;
    SystemdServiceManager m_manager;
};

} // namespace

bool systemdRuns()
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path does not count as systemd
    // running.
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool systemBusRuns()
{
    struct stat st {};
    return ::lstat("/run/dbus/system_bus_socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<ServiceManager> machineServiceManager()
{
    if (systemdRuns())
        return std::make_unique<OwningSystemdServiceManager>();
    return std::make_unique<StartStopDaemonServiceManager>(
        StartStopDaemonServiceManager::defaultDefinitionsFolder(),
        StartStopDaemonServiceManager::defaultStateFolder());
}

bool processMayManageServices()
{
    return ::geteuid() == 0;
}

} // namespace vz::platform

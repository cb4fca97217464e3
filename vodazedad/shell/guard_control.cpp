/*
 * Keeps the guard service installed and running, and switches the guard and autostart.
 * EnsureGuardServiceRunning checks the rights, queries the service, installs it when it is
 * missing, starts it, and polls through the injected pause until it runs or StartWait passes.
 * ToggleGuard delegates to the shared guard switch and answers the new state as text. SetAutostart
 * changes the entry before recording AutoLoad.
 */
#include "vodazedad/shell/guard_control.h"

#include "vodazedad/shell/guard_switch.h"

#include "common/guard_sandbox.h"
#include "common/paths.h"
#include "common/settings/settings_names.h"

namespace vz {

ServiceDefinition guardServiceDefinition(const std::string& appDir, std::vector<std::string> environment)
{
    ServiceDefinition definition;
    definition.name = GuardServiceName;
    definition.displayName = GuardServiceDisplayName;
    definition.description = GuardServiceDescription;
    // appDir ends with a separator, so plain concatenation gives the program's path.
    definition.program = appDir + GuardServiceProgram;
    definition.environment = std::move(environment);
    definition.startAtBoot = true;
    definition.sandbox = guardServiceSandbox();
    return definition;
}

GuardControl::GuardControl(SettingsStore& settings, WindowChannel& windows, ServiceManager& services, ServiceRights rights,
    std::string appDir, std::vector<std::string> serviceEnvironment, Pause pause)
    : m_settings(settings)
    , m_windows(windows)
    , m_services(services)
    , m_rights(rights)
    , m_appDir(std::move(appDir))
    , m_serviceEnvironment(std::move(serviceEnvironment))
    , m_pause(std::move(pause))
{
}

ServiceRights windowedProgramServiceRights(bool root, std::string_view programFolder, bool foldersRelocated)
{
    if (!root || foldersRelocated)
        return ServiceRights::None;
    // The folder is compared with a trailing separator, so it matches whether or not the given
    // path ends with one.
    return paths::withTrailingSeparator(programFolder) == MachineInstallationFolder ? ServiceRights::Manage : ServiceRights::None;
}

GuardServiceOutcome GuardControl::EnsureGuardServiceRunning()
{
    if (m_rights == ServiceRights::None)
        return GuardServiceOutcome::NotPermitted;
    auto state = m_services.query(GuardServiceName);
    // A failed query counts as not started, and nothing is installed or started.
    if (!state)
        return GuardServiceOutcome::NotStarted;
    if (*state == ServiceState::Running)
        return GuardServiceOutcome::Running;
    if (*state == ServiceState::NotInstalled) {
        // A failure to install is silent: the start below then finds no service.
        ignoreError(m_services.install(guardServiceDefinition(m_appDir, m_serviceEnvironment)),
            "the start that follows tells whether there is a service");
    }
    if (!m_services.start(GuardServiceName))
        return GuardServiceOutcome::NotStarted;
    // With StartWait 5000 ms and PollInterval 100 ms, the state is queried up to 51 times, at 0,
    // 100, … 5000 ms waited, with a pause between each query.
    for (auto waited = std::chrono::milliseconds(0);; waited += PollInterval) {
        auto now = m_services.query(GuardServiceName);
        if (now && *now == ServiceState::Running)
            return GuardServiceOutcome::Started;
        if (waited >= StartWait)
            return GuardServiceOutcome::NotStarted; // the program goes on without it
        m_pause(PollInterval);
    }
}

std::string GuardControl::ToggleGuard()
{
    return vz::ToggleGuard(m_settings, m_windows) ? "1" : "0";
}

Result<void> GuardControl::SetAutostart(AutostartEntries& entries, bool on)
{
    Result<void> changed = on ? entries.write(AutostartEntryName, m_appDir + WindowedProgram, { AutostartSwitch })
                              : entries.remove(AutostartEntryName);
    if (!changed)
        return changed;
    // The answer is the profile write's own result, so the entry may already have changed even
    // when this fails.
    return m_settings.profile().writeInt(settings::Options, settings::AutoLoad, on ? 1 : 0);
}

} // namespace vz

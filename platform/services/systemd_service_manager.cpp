/*
 * Manages services as systemd unit files in one folder, driving systemctl through the injected
 * CommandRunner. Install writes the text from systemdUnitText, reloads systemd and enables the
 * unit when it starts at boot; remove disables, deletes and reloads, in that order. Every
 * systemctl call goes through one helper that turns a nonzero exit into an error quoting the
 * arguments. Start and query check the unit folder first, and stop checks it after a failed
 * systemctl, so a missing unit reads as ENOENT, as success or as NotInstalled rather than as a
 * systemctl failure. The unit folder is never created here.
 */
#include "platform/services/systemd_service_manager.h"

#include "platform/services/service_files.h"
#include "platform/services/systemd_unit.h"

#include <cerrno>

namespace vz::platform {

namespace {

// Both the file name in the unit folder and the unit name given to systemctl: "web" gives
// "web.service".
std::string unitName(std::string_view name) { return std::string(name) + ".service"; }

} // namespace

SystemdServiceManager::SystemdServiceManager(std::string unitFolder, CommandRunner& runner)
    : m_unitFolder(std::move(unitFolder))
    , m_runner(runner)
{
}

Result<void> SystemdServiceManager::systemctl(std::vector<std::string> arguments)
{
    // The tool goes first so the runner gets a whole argv; the error text below skips it and
    // quotes only the arguments.
    arguments.insert(arguments.begin(), Tool);
    auto exitCode = m_runner.run(arguments, {});
    if (!exitCode)
        return exitCode.error();
    // A run that could not be made returns the runner's own error; a nonzero exit becomes one,
    // e.g. { "enable", "--quiet", "x.service" } exiting 1 reads "enable --quiet x.service: exit
    // status 1".
    if (*exitCode != 0) {
        std::string line;
        for (std::size_t i = 1; i < arguments.size(); ++i)
            line += (i > 1 ? " " : "") + arguments[i];
        return Error::withText("systemctl", line + ": exit status " + std::to_string(*exitCode));
    }
    return Success {};
}

Result<bool> SystemdServiceManager::unitExists(std::string_view name)
{
    // MakeFolder::No: a missing unit folder is an error, never taken for an empty one.
    auto folder = openServiceFolder(m_unitFolder, MakeFolder::No);
    if (!folder)
        return folder.error();
    return entryExists(folder->get(), unitName(name));
}

Result<void> SystemdServiceManager::install(const ServiceDefinition& service)
{
    auto text = systemdUnitText(service);
    if (!text)
        return text.error();
    auto folder = openServiceFolder(m_unitFolder, MakeFolder::No);
    if (!folder)
        return folder.error();
    // The unit file is written before daemon-reload so systemd has read it by the time enable
    // runs.
    VZ_TRY(createFileWhole(folder->get(), unitName(service.name), *text));
    VZ_TRY(systemctl({ "daemon-reload" }));
    if (service.startAtBoot)
        VZ_TRY(systemctl({ "enable", "--quiet", unitName(service.name) }));
    return Success {};
}

Result<void> SystemdServiceManager::remove(std::string_view name)
{
    // The name is checked before it becomes part of a file name in the unit folder.
    VZ_TRY(checkServiceName(name));
    auto folder = openServiceFolder(m_unitFolder, MakeFolder::No);
    if (!folder)
        return folder.error();
    auto exists = entryExists(folder->get(), unitName(name));
    if (!exists)
        return exists.error();
    // A service without a unit file is ENOENT, and nothing is disabled, deleted or reloaded for
    // it.
    if (!*exists)
        return Error::fromErrno("remove", ENOENT, unitName(name));
    // Disabled first: the links that enable made point at the file.
    VZ_TRY(systemctl({ "disable", "--quiet", unitName(name) }));
    VZ_TRY(removeEntry(folder->get(), unitName(name)));
    // Reloading after the delete makes systemd drop the unit whose file is gone.
    return systemctl({ "daemon-reload" });
}

Result<void> SystemdServiceManager::start(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto exists = unitExists(name);
    if (!exists)
        return exists.error();
    if (!*exists)
        return Error::fromErrno("start", ENOENT, unitName(name));
    return systemctl({ "start", unitName(name) });
}

Result<void> SystemdServiceManager::stop(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    // Stop tries systemctl first and looks at the folder only when that fails.
    auto stopped = systemctl({ "stop", "--no-block", unitName(name) });
    if (stopped)
        return stopped;
    // systemctl refuses a unit it does not know: nothing of that name runs.
    auto exists = unitExists(name);
    // Only a folder that is read and shows no unit turns the failure into success; an unreadable
    // folder keeps systemctl's error.
    if (exists && !*exists)
        return Success {};
    return stopped;
}

Result<ServiceState> SystemdServiceManager::query(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto exists = unitExists(name);
    if (!exists)
        return exists.error();
    if (!*exists)
        return ServiceState::NotInstalled;
    // is-active --quiet answers by exit status alone: 0 is Running, any other status Stopped.
    auto exitCode = m_runner.run({ Tool, "is-active", "--quiet", unitName(name) }, {});
    if (!exitCode)
        return exitCode.error();
    return *exitCode == 0 ? ServiceState::Running : ServiceState::Stopped;
}

} // namespace vz::platform

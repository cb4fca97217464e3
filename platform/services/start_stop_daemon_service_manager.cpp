#include "platform/services/start_stop_daemon_service_manager.h"

#include "common/environment.h"
#include "platform/services/definition_file.h"
#include "platform/linux/process_status.h"
#include "platform/linux/root_folder.h"
#include "platform/services/service_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vz::platform {

namespace {

// A definition is a few lines; anything larger is not one of ours.
constexpr std::size_t MaxDefinitionBytes = 64 * 1024;

std::string definitionName(std::string_view name) { return std::string(name) + ".service"; }

// start-stop-daemon --status counts a process that has ended but not been reaped yet
// (its parent, often init, has not waited for it) as running. Its state in
// /proc/PID/stat is then 'Z'.
bool hasEnded(const std::string& pidText)
{
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    if (pid <= 0 || end == pidText.c_str())
        return false;
    const std::optional<ProcessStatus> status = processStatus(static_cast<pid_t>(pid));
    return status && status->state == 'Z';
}

Error toolFailed(std::string_view action, std::string_view name, int exitCode)
{
    return Error::withText(std::string("start-stop-daemon ") + std::string(action),
        std::string(name) + ": exit status " + std::to_string(exitCode));
}

constexpr mode_t StateFolderMode = 0755;

// The pid files and logs. Root's lie in the shared runtime folder, where anyone may take
// the folder's name first: whatever is found there instead of a folder of root's is
// replaced, never trusted and never in the way of a start.
Result<UniqueFd> openStateFolder(const std::string& state, MakeFolder make)
{
    if (::geteuid() != 0)
        return openServiceFolder(state, make);
    return openRootFolderLogged(state, StateFolderMode, "services");
}

} // namespace

StartStopDaemonServiceManager::StartStopDaemonServiceManager(std::string definitionsFolder, std::string stateFolder)
    : m_definitions(std::move(definitionsFolder))
    , m_state(std::move(stateFolder))
    , m_runner(m_processRunner)
{
}

StartStopDaemonServiceManager::StartStopDaemonServiceManager(std::string definitionsFolder, std::string stateFolder, CommandRunner& runner)
    : m_definitions(std::move(definitionsFolder))
    , m_state(std::move(stateFolder))
    , m_runner(runner)
{
}

std::string StartStopDaemonServiceManager::defaultDefinitionsFolder()
{
    std::string dir = environment::variable(environment::ServicesDirVariable);
    return dir.empty() ? std::string(environment::DefaultServicesDir) : dir;
}

std::string StartStopDaemonServiceManager::defaultStateFolder()
{
    return environment::runtimeFolder() + "/services";
}

std::string StartStopDaemonServiceManager::pidFile(std::string_view name) const
{
    return m_state + "/" + std::string(name) + ".pid";
}

Result<void> StartStopDaemonServiceManager::install(const ServiceDefinition& service)
{
    VZ_TRY(validateServiceDefinition(service));
    // service.sandbox is ignored: start-stop-daemon starts the program as it is, with
    // no sandbox around it, so the settings are neither recorded nor applied.
    auto folder = openServiceFolder(m_definitions, MakeFolder::Yes);
    if (!folder)
        return folder.error();
    return createFileWhole(folder->get(), definitionName(service.name), formatDefinitionFile(service));
}

Result<ServiceDefinition> StartStopDaemonServiceManager::readDefinition(std::string_view name)
{
    auto folder = openServiceFolder(m_definitions, MakeFolder::No);
    if (!folder)
        return folder.error();
    auto text = readOwnFile(folder->get(), definitionName(name), MaxDefinitionBytes);
    if (!text)
        return text.error();
    return parseDefinitionFile(*text, name);
}

Result<ServiceState> StartStopDaemonServiceManager::runState(std::string_view name)
{
    auto folder = openStateFolder(m_state, MakeFolder::Yes);
    if (!folder)
        return folder.error();
    auto exists = entryExists(folder->get(), std::string(name) + ".pid");
    if (!exists)
        return exists.error();
    if (!*exists)
        return ServiceState::Stopped;
    auto exitCode = m_runner.run({ Tool, "--status", "--pidfile", pidFile(name) }, {});
    if (!exitCode)
        return exitCode.error();
    switch (*exitCode) {
    case 0: {
        auto pid = readOwnFile(folder->get(), std::string(name) + ".pid", 64);
        return pid && hasEnded(*pid) ? ServiceState::Stopped : ServiceState::Running;
    }
    case 1: // dead, pid file left
    case 3: // not running
        return ServiceState::Stopped;
    default: // 4: the state cannot be told
        return toolFailed("--status", name, *exitCode);
    }
}

Result<void> StartStopDaemonServiceManager::remove(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto folder = openServiceFolder(m_definitions, MakeFolder::No);
    if (!folder)
        return folder.error();
    VZ_TRY(removeEntry(folder->get(), definitionName(name)));
    // A running service keeps its pid file, so that stop still reaches it; a stale one goes.
    auto state = runState(name);
    if (state && *state == ServiceState::Stopped) {
        auto stateFolder = openStateFolder(m_state, MakeFolder::No);
        if (stateFolder) {
            auto removed = removeEntry(stateFolder->get(), std::string(name) + ".pid");
            if (!removed && removed.error().code != ENOENT)
                return removed.error();
        }
    }
    return Success {};
}

Result<void> StartStopDaemonServiceManager::start(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto service = readDefinition(name);
    if (!service)
        return service.error();
    auto state = runState(name);
    if (!state)
        return state.error();
    if (*state == ServiceState::Running)
        return Success {};
    std::vector<std::string> argv { Tool, "--start", "--quiet", "--background", "--make-pidfile",
        "--pidfile", pidFile(name), "--output", m_state + "/" + std::string(name) + ".log",
        "--exec", service->program, "--" };
    argv.insert(argv.end(), service->arguments.begin(), service->arguments.end());
    auto exitCode = m_runner.run(argv, service->environment);
    if (!exitCode)
        return exitCode.error();
    // 1: a matching process already runs.
    if (*exitCode != 0 && *exitCode != 1)
        return toolFailed("--start", name, *exitCode);
    return Success {};
}

Result<void> StartStopDaemonServiceManager::stop(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto folder = openStateFolder(m_state, MakeFolder::No);
    if (!folder)
        return folder.error().code == ENOENT ? Result<void>(Success {}) : Result<void>(folder.error());
    auto exists = entryExists(folder->get(), std::string(name) + ".pid");
    if (!exists)
        return exists.error();
    if (!*exists)
        return Success {};
    auto exitCode = m_runner.run({ Tool, "--stop", "--quiet", "--pidfile", pidFile(name), "--signal", "TERM" }, {});
    if (!exitCode)
        return exitCode.error();
    // 1: nothing was running.
    if (*exitCode != 0 && *exitCode != 1)
        return toolFailed("--stop", name, *exitCode);
    return Success {};
}

Result<ServiceState> StartStopDaemonServiceManager::query(std::string_view name)
{
    VZ_TRY(checkServiceName(name));
    auto service = readDefinition(name);
    if (!service)
        return service.error().code == ENOENT ? Result<ServiceState>(ServiceState::NotInstalled) : Result<ServiceState>(service.error());
    return runState(name);
}

} // namespace vz::platform

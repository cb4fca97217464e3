// QelAVSrv: the guard service. With no argument it runs in the foreground as a service
// manager expects (SIGTERM stops it); "-install" and "-remove" install and remove the
// service zuZozuz.
#include "common/files.h"
#include "common/guard_sandbox.h"
#include "common/printable_text.h"
#include "common/service_command.h"
#include "common/environment.h"
#include "platform/agent/agent_socket_transport.h"
#include "platform/atoms/file_atom_table.h"
#include "platform/control_device/control_device_connection.h"
#include "platform/control_device/control_device_server.h"
#include "platform/drives/guard_drives.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/journal/machine_log.h"
#include "platform/process/child_process.h"
#include "platform/process/engine_process_host.h"
#include "platform/processes/message_files_as_user.h"
#include "platform/processes/proc_process_programs.h"
#include "platform/processes/proc_process_users.h"
#include "platform/processes/process_identity.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/services/machine_service_manager.h"
#include "platform/services/systemd_run.h"
#include "platform/ui/console_user_interface.h"
#include "platform/window/endpoint_command_window.h"
#include "platform/window/unix_window_channel.h"
#include "service/host/guard_service.h"
#include "service/host/service_command_line.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

using namespace vz;

constexpr const char* kServiceName = "zuZozuz";
constexpr const char* kKernelServiceName = "QelAVMon";
constexpr const char* kPassedVariables[] = { "VODAZEDAD_REGISTRY_DIR", "VODAZEDAD_RUNTIME_DIR", "VODAZEDAD_SERVICES_DIR",
    environment::GuardRootsVariable, "VODAZEDAD_JOURNAL_SOCKET", "VODAZEDAD_SYSLOG_SOCKET", environment::EngineUserVariable };

// The folders the service was started with go to what it starts (the test setups).
std::vector<std::string> passedEnvironment()
{
    std::vector<std::string> environment;
    for (const char* name : kPassedVariables) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

std::string ownProgram()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

int install()
{
    const std::string program = ownProgram();
    if (program.empty()) {
        std::fputs("Unable to install RURuzuvoz\n", stdout);
        std::fputs("QelAVSrv: cannot find its own program file (/proc/self/exe)\n", stderr);
        return 0;
    }
    auto services = platform::machineServiceManager();
    ServiceDefinition definition;
    definition.name = kServiceName;
    definition.displayName = "zuZozuz Service";
    definition.description = "Vantrelo Vodazedad Realtime Guard";
    definition.program = program;
    definition.environment = passedEnvironment();
    definition.startAtBoot = true;
    definition.sandbox = guardServiceSandbox();
    auto installed = services->install(definition);
    if (!installed) {
        std::printf("CreateService failed (%s)\n", installed.error().text().c_str());
        std::fprintf(stderr, "QelAVSrv: the guard service %s could not be defined for the service manager: %s\n", kServiceName,
            installed.error().text().c_str());
        return 0;
    }
    std::fputs("QelAvMON Service installed.\n", stdout);
    return 0;
}

int removeService()
{
    auto services = platform::machineServiceManager();
    auto state = services->query(kServiceName);
    if (!state) {
        std::fputs("OpenSCManager failed.\n", stdout);
        std::fprintf(stderr, "QelAVSrv: the service manager cannot be asked about %s: %s\n", kServiceName, state.error().text().c_str());
        return 0;
    }
    if (*state == ServiceState::NotInstalled) {
        std::fputs("OpenService failed.\n", stdout);
        std::fprintf(stderr, "QelAVSrv: the guard service %s is not installed\n", kServiceName);
        return 0;
    }
    if (*state == ServiceState::Running && services->stop(kServiceName)) {
        std::fputs("Stopping RURuzuvoz.", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Give it the time a stop takes: the guard's shutdown and the daemon's.
        for (int wait = 0; wait < 30; ++wait) {
            state = services->query(kServiceName);
            if (!state || *state != ServiceState::Running)
                break;
            std::fputs(".", stdout);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::fputs(state && *state == ServiceState::Stopped ? "\nQelAvMON Service stopped.\n" : "\nFailed to stop QelAvMON Service.\n", stdout);
    }
    if (auto removed = services->remove(kServiceName); !removed) {
        std::fputs("DeleteService failed.\n", stdout);
        std::fprintf(stderr, "QelAVSrv: the definition of the guard service %s could not be removed: %s\n", kServiceName,
            removed.error().text().c_str());
        return 0;
    }
    std::fputs("QelAvMON Service removed.\n", stdout);
    return 0;
}

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder == '/' ? folder : "/tmp";
}

int runService()
{
    if (::geteuid() != 0) {
        std::fputs("QelAVSrv: the guard service runs as root\n", stderr);
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    if (!registry) {
        std::fputs("QelAVSrv: the registry cannot be opened\n", stderr);
        return 1;
    }
    auto endpoint = platform::WindowEndpoint::create(ServiceWindowTitle);
    if (!endpoint) {
        std::fprintf(stderr, "QelAVSrv: cannot make the service window: %s\n", endpoint.error().text().c_str());
        return 1;
    }
    platform::EndpointCommandWindow window(std::move(*endpoint));
    platform::ConsoleUserInterface ui;
    platform::DynamicLibraryLoader libraries;
    platform::ControlDeviceConnection driver(platform::controlDeviceFolder() + "/" + std::string(platform::kControlDeviceName));
    auto services = platform::machineServiceManager();
    // The daemon's letters, which name the drives in its requests.
    platform::PublishedDrives drives;
    SystemClock clock;
    auto atoms = platform::openRuntimeAtomTable();
    // The session agents' window: without it the service still guards, and every alert
    // keeps its preset choice.
    auto agents = platform::SocketAgentTransport::create(environment::runtimeFolder());
    if (!agents)
        std::fprintf(stderr, "QelAVSrv: no window for session agents: %s\n", agents.error().text().c_str());
    platform::ProcProcessUsers processUsers;
    platform::ProcProcessPrograms programs;
    platform::UnixWindowChannel notices;
    auto messageFilesFor = [](const service::CommandSender& sender) -> std::unique_ptr<mail::MessageFiles> {
        return std::make_unique<platform::MessageFilesAsUser>(platform::UserRights { sender.uid, sender.gid, sender.groups });
    };

    // The signature update runs beside the service as root, so that it installs with
    // nobody logged in; its lines reach the service's log. Under systemd it runs as a
    // transient service of its own: the only one of the guard's processes that may
    // open Internet sockets (the service's unit has none). systemd-run waits for it and
    // exits with its status, which the service's failure notice reads. Waiting needs
    // the system bus; without one the update stays the service's child, inside the
    // service's sandbox, where only updates from folders work.
    const bool transientUpdate = platform::systemdRuns() && platform::systemBusRuns();
    if (platform::systemdRuns() && !transientUpdate)
        std::fputs("QelAVSrv: systemd runs without a system bus: the signature update runs in the service's own sandbox, "
                   "without Internet sockets (install dbus for updates over the network)\n",
            stderr);
    auto startProgram = [transientUpdate](const std::vector<std::string>& argv) -> std::function<std::optional<int>()> {
        std::vector<std::string> command = argv;
        if (transientUpdate) {
            auto transient = platform::transientServiceCommand(
                argv, "Vantrelo Vodazedad signature update", signatureUpdateSandbox(), passedEnvironment());
            if (!transient) {
                std::fprintf(stderr, "QelAVSrv: %s\n", transient.error().text().c_str());
                return nullptr;
            }
            command = std::move(*transient);
        }
        auto child = platform::RunningChild::start(command);
        if (!child) {
            std::fprintf(stderr, "QelAVSrv: %s\n", child.error().text().c_str());
            return nullptr;
        }
        auto running = std::make_shared<platform::RunningChild>(std::move(*child));
        return [running] { return running->poll(); };
    };

    // The machine's one loaded engine, which the guard's and every program's scans use
    // while it runs; none when this service is to test with an engine of its own.
    platform::EngineProcessHost sharedEngine;
    const bool shareEngine = environment::variable("VODAZEDAD_PRIVATE_ENGINE") != "1";

    platform::MachineLog machineLog("QelAVSrv");
    service::GuardService guard(
        service::GuardServicePorts { *registry, ui, libraries, driver, *services, drives, window, clock,
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, *atoms, agents ? agents->get() : nullptr,
            processUsers, notices, messageFilesFor, startProgram, programs, shareEngine ? &sharedEngine : nullptr, &machineLog },
        service::GuardServiceOptions { files::ownProgramFolder(), passedEnvironment(), { "--restart-service", kServiceName },
            platform::administratorsGroupId(), temporaryFolder() });

    std::thread stopper([&] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        if (signal != 0)
            std::fprintf(stderr, "QelAVSrv: stopping (%s)\n", strsignal(signal));
        guard.quit();
    });
    const bool ran = guard.run();
    // The daemon goes with the service, and every open passes again.
    ignoreError(services->stop(kKernelServiceName), "a daemon that is not running has nothing to stop");
    // Wakes the stopper when the service ended by itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ran ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    switch (service::parseServiceCommandLine(argc, argv)) {
    case service::ServiceCommandLine::Install:
        return install();
    case service::ServiceCommandLine::Remove:
        return removeService();
    case service::ServiceCommandLine::Help:
        std::fputs("Usage: QelAVSrv [-install | -remove | --help | --version]\n"
                   "The guard service of Vantrelo Vodazedad (root only). Without an argument it runs\n"
                   "the service: it starts the interception daemon QelAVMon and the shared engine\n"
                   "vodazedad-engine, answers the guard's questions about opened files, runs the\n"
                   "scheduled scans and signature updates, and talks to the session agents.\n"
                   "  -install   install the boot-time service zuZozuz for this installation folder\n"
                   "  -remove    stop and remove that service\n"
                   "  --help     this text\n"
                   "  --version  the program's version\n"
                   "Any other argument starting with - or / does nothing.\n",
            stdout);
        return 0;
    case service::ServiceCommandLine::Version:
        std::printf("QelAVSrv %s\n", VZ_PROGRAM_VERSION);
        return 0;
    case service::ServiceCommandLine::Nothing:
        return 0;
    case service::ServiceCommandLine::Run:
        break;
    }
    return runService();
}

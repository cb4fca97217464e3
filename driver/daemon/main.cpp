// QelAVMon: the guard's interception daemon. Runs as root in the foreground (a service
// manager starts it); SIGTERM or SIGINT stops it, and every open passes again.
#include "driver/daemon/guard_daemon.h"
#include "driver/daemon/service_restarter.h"
#include "platform/control_device/control_device_server.h"
#include "platform/drives/guard_drives.h"
#include "platform/services/machine_service_manager.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Returns `code` so callers can hand the exit status straight back from main.
int usage(std::FILE* to, int code)
{
    std::fputs("Usage: QelAVMon [--restart-service NAME] | --help | --version\n"
               "The guard's interception daemon (root only). It holds opens of watched files on the\n"
               "drives the guard service names until the service has tested them. It runs in the\n"
               "foreground; SIGTERM or SIGINT stops it.\n"
               "The control device is the socket QelAVMon in the folder \"driver\" of the runtime\n"
               "folder (VODAZEDAD_RUNTIME_DIR, else /run/vodazedad).\n"
               "VODAZEDAD_GUARD_ROOTS (mount points separated by \":\"): when set, only file systems\n"
               "mounted at or below them are watched and every other is refused (tests and\n"
               "benchmarks set it to file systems they mounted themselves).\n"
               "--restart-service NAME: when the client goes away while it guards (killed, crashed),\n"
               "the service NAME is started again through the machine's service manager, after\n"
               "growing pauses when it keeps going away. The guard service passes its own name.\n",
        to);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    std::string restartedService;
    // Restarting is enabled only by exactly two arguments with a valid service name;
    // "--restart-service" with an invalid name falls through to usage and exits with status 2.
    if (argc == 3 && std::string_view(argv[1]) == "--restart-service" && vz::isValidServiceName(argv[2])) {
        restartedService = argv[2];
    } else if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        std::printf("QelAVMon %s\n", VZ_PROGRAM_VERSION);
        return 0;
    } else if (argc > 1) {
        const std::string_view argument = argv[1];
        // Any other first argument prints usage: --help or -h go to stdout with status 0, anything
        // else to stderr with status 2, whatever follows them.
        return usage(argument == "--help" || argument == "-h" ? stdout : stderr, argument == "--help" || argument == "-h" ? 0 : 2);
    }
    // Checked after parsing, so --help and --version work without root.
    if (::geteuid() != 0) {
        std::fputs("QelAVMon: must run as root\n", stderr);
        return 1;
    }

    // Blocked before any thread starts, so every thread leaves them to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // SIGHUP is in the set too, so it stops the daemon like SIGTERM and SIGINT instead of taking
    // its default action.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-reply must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    // Made before the daemon and ended after it: the daemon reports to it until it stops.
    std::unique_ptr<vz::ServiceManager> services;
    std::unique_ptr<vz::daemon::ServiceRestarter> restarter;
    // Without a service name both pointers stay null and the daemon gets no restarter.
    if (!restartedService.empty()) {
        services = vz::platform::machineServiceManager();
        restarter = std::make_unique<vz::daemon::ServiceRestarter>(*services, restartedService);
    }
    vz::platform::GuardDrives drives;
    auto daemon = vz::daemon::GuardDaemon::start(drives, vz::platform::controlDeviceFolder(), restarter.get());
    if (!daemon) {
        std::fprintf(stderr, "QelAVMon: cannot start: %s\n", daemon.error().text().c_str());
        return 1;
    }
    std::fprintf(stderr, "QelAVMon: started; control device %s\n", (*daemon)->controlDevicePath().c_str());

    int signal = 0;
    // sigwait returns nonzero only on error, so the loop retries until one of the three signals
    // arrives; `signal` then holds its number.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    std::fprintf(stderr, "QelAVMon: stopping (%s)\n", strsignal(signal));
    (*daemon)->stop();
    // Read after stop, so the count is final.
    const std::uint64_t overflows = (*daemon)->overflows();
    if (overflows != 0)
        std::fprintf(stderr, "QelAVMon: the kernel's event queue overflowed %llu times\n", static_cast<unsigned long long>(overflows));
    // The daemon is destroyed before the restarter stops, keeping the order above; stopping the
    // restarter drops any restart still pausing.
    daemon->reset();
    if (restarter)
        restarter->stop();
    std::fputs("QelAVMon: stopped\n", stderr);
    return 0;
}

// vodazedad-engine: the machine's one loaded engine, which the engine library of every
// scanning program uses while it runs (docs/engine.md, "The shared engine").
#include "common/environment.h"
#include "outside/engine_server/engine_endpoint.h"
#include "outside/engine_server/engine_server.h"
#include "outside/engine_server/served_engine.h"
#include "platform/linux/engine_account.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vz;

constexpr const char* Usage = "Usage: vodazedad-engine [--folder DIR] [--for-service FD]\n"
                              "Loads the engine of the installation folder once and serves the scans of every\n"
                              "program on <runtime>/engine/socket (runtime: VODAZEDAD_RUNTIME_DIR, else\n"
                              "/run/vodazedad) until it is sent SIGTERM or SIGINT. SIGHUP loads the folder's\n"
                              "definitions anew beside the engine in use and switches to them once they have\n"
                              "loaded; if they do not load, the engine in use stays.\n"
                              "  --folder DIR       the installation folder (default: this program's folder)\n"
                              "  --for-service FD   started by the guard service: its requests go first; when\n"
                              "                     it ends, the server serves on for 30 s for the service\n"
                              "                     started after it to take over, then ends; it writes to FD\n"
                              "                     (or the takeover's pipe) one line when it\n"
                              "                     serves (\"ready\") and after each SIGHUP (\"switched\" or\n"
                              "                     \"kept N\", N the load's failure as SAVAPI_Init answers it)\n"
                              "Started as root it opens its socket, then runs as the user vodazedad-engine\n"
                              "(VODAZEDAD_ENGINE_USER: another name, or a number for both uid and gid).\n";

std::string programFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, std::max<std::size_t>(self.rfind('/'), 1));
}

// The user the server runs as (platform::engineAccount). A process of another user can
// neither signal nor limit nor trace it; under nobody every other process of nobody
// could stop the guard's engine, so that stand-in is said.
std::optional<platform::EngineAccount> engineUser()
{
    std::optional<platform::EngineAccount> account = platform::engineAccount();
    if (account && !account->ownUser)
        std::fprintf(stderr, "vodazedad-engine: there is no user %s; running as nobody, whose other processes can stop this server\n",
            environment::engineUser().c_str());
    return account;
}

// Root only opens the socket: the engine reads nothing but the installation folder's
// files (readable by all) and the descriptors callers hand it, so it runs as a user of
// its own, and no other process may look into it.
bool dropPrivileges()
{
    const std::optional<platform::EngineAccount> user = engineUser();
    if (!user)
        return false;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 || ::setresuid(user->uid, user->uid, user->uid) != 0)
        return false;
    if (::setuid(0) == 0)
        return false;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// How long a server whose guard service ended waits to be taken over by the one
// started after it; then it ends.
constexpr int OrphanSeconds = 30;

// Whether the process of `pidfd` has ended.
bool serviceEnded(int pidfd)
{
    pollfd ended { pidfd, POLLIN, 0 };
    return ::poll(&ended, 1, 0) != 0;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "vodazedad-engine: %s\n", what.c_str());
    return 1;
}

// One line to the guard service. One gone meanwhile is seen by its pidfd; the write's
// failure says nothing more.
void tellService(int fd, const std::string& line)
{
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    const ssize_t written = ::write(fd, text.data(), text.size());
    static_cast<void>(written);
}

void logServing(const engine_server::ServedEngine& served, const char* verb)
{
    const auto& id = served.identity;
    std::fprintf(stderr, "vodazedad-engine: %s %u signatures of %04u-%02u-%02u\n", verb, id.loadedSignatures, id.year, id.month, id.day);
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    int serviceFd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("vodazedad-engine %s, protocol %u\n", VZ_PROGRAM_VERSION, savapi::protocol::Version);
            return 0;
        }
        if (a == "--folder" && i + 1 < argc) {
            folder = argv[++i];
            continue;
        }
        if (a == "--for-service" && i + 1 < argc) {
            char* end = nullptr;
            const long fd = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || fd < 3 || fd > 1023 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) {
                std::fputs(Usage, stderr);
                return 2;
            }
            serviceFd = static_cast<int>(fd);
            ::fcntl(serviceFd, F_SETFD, FD_CLOEXEC);
            continue;
        }
        std::fputs(Usage, stderr);
        return 2;
    }
    if (folder.empty())
        folder = programFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The service's pid, taken before anything can end it: its requests go first.
    pid_t service = serviceFd >= 0 ? ::getppid() : 0;
    // Watched rather than ended with by the parent-death signal: a service that was
    // killed is started again, and its successor takes this server over instead of
    // loading the definitions anew (seconds with real-size ones).
    platform::UniqueFd serviceProcess(service != 0 ? static_cast<int>(::syscall(SYS_pidfd_open, service, 0)) : -1);
    if (service != 0 && !serviceProcess.valid())
        return fail(std::string("pidfd_open of the guard service: ") + std::strerror(errno));

    // Stop and reload requests arrive as descriptors: the serving thread waits on the
    // one, this thread on both.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t reloadSignals;
    sigemptyset(&reloadSignals);
    sigaddset(&reloadSignals, SIGHUP);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0)
        return fail("cannot block the stop signals");
    const platform::UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    const platform::UniqueFd reload(::signalfd(-1, &reloadSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop.valid() || !reload.valid())
        return fail(std::string("signalfd: ") + std::strerror(errno));

    auto endpoint = engine_server::openEndpoint(environment::runtimeFolder());
    if (!endpoint)
        return fail(endpoint.error().text());
    if (::geteuid() == 0 && !dropPrivileges())
        return fail("cannot become the engine's user " + environment::engineUser());
    if (service != 0 && serviceEnded(serviceProcess.get()))
        return fail("the guard service that started the server has ended");

    auto loaded = engine_server::loadServedEngine(folder);
    if (!loaded) {
        tellService(serviceFd, "kept " + std::to_string(loaded.error().code));
        return fail(loaded.error().detail);
    }
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    logServing(**loaded, "serving");
    std::fprintf(stderr, "vodazedad-engine: on %s with %u workers%s\n", endpoint->path.c_str(), workers, service ? " and one for the guard" : "");
    engine_server::EngineServer server(std::move(endpoint->listen), std::move(*loaded), workers, service);
    // A service's takeover, from a serving thread to this one.
    const platform::UniqueFd adoptions(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const platform::UniqueFd orphanTimer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!adoptions.valid() || !orphanTimer.valid())
        return fail(std::string("eventfd: ") + std::strerror(errno));
    std::mutex adoptionLock;
    std::optional<std::pair<pid_t, platform::UniqueFd>> adoption;
    // Only a server whose service has ended may be taken over.
    std::atomic<bool> orphaned { false };
    if (service != 0) {
        server.onAdopt([&](pid_t pid, platform::UniqueFd lines) {
            std::lock_guard lock(adoptionLock);
            if (adoption || !orphaned.load())
                return false;
            adoption.emplace(pid, std::move(lines));
            const std::uint64_t one = 1;
            return ::write(adoptions.get(), &one, sizeof one) == sizeof one;
        });
    }
    std::thread serving([&] { server.run(stop.get()); });
    tellService(serviceFd, "ready");

    // A reload loads beside the engine in use, which serves meanwhile; the switch is
    // whole. A stop asked during a load is seen once the load is done.
    for (;;) {
        pollfd waited[5] = { { stop.get(), POLLIN, 0 }, { reload.get(), POLLIN, 0 }, { serviceProcess.get(), POLLIN, 0 },
            { adoptions.get(), POLLIN, 0 }, { orphanTimer.get(), POLLIN, 0 } };
        if (::poll(waited, 5, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "vodazedad-engine: poll: %s\n", std::strerror(errno));
            ::kill(::getpid(), SIGTERM); // pending, so the serving thread stops too
            break;
        }
        if (waited[0].revents)
            break;
        if (waited[2].revents) {
            // Its lines go nowhere now; the next service hands over a pipe of its own.
            std::fprintf(stderr, "vodazedad-engine: the guard service %d has ended; serving on for %d s for the one started after it\n",
                static_cast<int>(service), OrphanSeconds);
            serviceProcess.reset();
            if (serviceFd >= 0)
                ::close(serviceFd);
            serviceFd = -1;
            service = 0;
            server.setGuard(0);
            orphaned.store(true);
            itimerspec limit {};
            limit.it_value.tv_sec = OrphanSeconds;
            if (::timerfd_settime(orphanTimer.get(), 0, &limit, nullptr) != 0) {
                ::kill(::getpid(), SIGTERM);
                break;
            }
            continue;
        }
        if (waited[4].revents) {
            std::fprintf(stderr, "vodazedad-engine: no guard service took the server over within %d s\n", OrphanSeconds);
            ::kill(::getpid(), SIGTERM);
            break;
        }
        if (waited[3].revents) {
            std::uint64_t count = 0;
            const ssize_t drained = ::read(adoptions.get(), &count, sizeof count);
            static_cast<void>(drained); // the adoption itself is read under the lock
            std::optional<std::pair<pid_t, platform::UniqueFd>> taken;
            {
                std::lock_guard lock(adoptionLock);
                taken.swap(adoption);
            }
            if (!taken)
                continue;
            platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, taken->first, 0)));
            if (!orphaned.load() || !process.valid() || serviceEnded(process.get())) {
                // The first service still runs, or the new one has gone already: the
                // pipe handed over closes, and its sender hears no "ready".
                continue;
            }
            const itimerspec disarmed {};
            if (::timerfd_settime(orphanTimer.get(), 0, &disarmed, nullptr) != 0) {
                // Cannot fail on a valid timer; firing later it would end a served server.
            }
            orphaned.store(false);
            service = taken->first;
            serviceProcess = std::move(process);
            serviceFd = taken->second.release();
            server.setGuard(service);
            std::fprintf(stderr, "vodazedad-engine: taken over by the guard service %d\n", static_cast<int>(service));
            tellService(serviceFd, "ready");
            continue;
        }
        signalfd_siginfo info {};
        while (::read(reload.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        auto next = engine_server::loadServedEngine(folder);
        if (!next) {
            std::fprintf(stderr, "vodazedad-engine: the new definitions did not load, the engine in use stays: %s\n", next.error().detail.c_str());
            tellService(serviceFd, "kept " + std::to_string(next.error().code));
            continue;
        }
        logServing(**next, "switched to");
        server.switchTo(std::move(*next));
        tellService(serviceFd, "switched");
    }
    serving.join();
    std::fprintf(stderr, "vodazedad-engine: stopped\n");
    return 0;
}

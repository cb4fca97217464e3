// vodazedad-engine: the machine's one loaded engine, which the engine library of every
// scanning program uses while it runs (docs/engine.md, "The shared engine").
#include "common/environment.h"
#include "outside/engine_server/engine_endpoint.h"
#include "outside/engine_server/engine_server.h"
#include "outside/engine_server/served_engine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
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
                              "  --for-service FD   started by the guard service: its requests go first, the\n"
                              "                     server ends with it, and writes to FD one line when it\n"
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

struct EngineUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user the server runs as: VODAZEDAD_ENGINE_USER (a name, or a number that is both
// uid and gid: the tests take one no account uses), else the package's system user
// vodazedad-engine. A process of another user can neither signal nor limit nor trace
// it; under nobody every other process of nobody could stop the guard's engine. A tree
// without that user (a build run by hand) runs it as nobody and says so.
std::optional<EngineUser> engineUser()
{
    const std::string wanted = environment::engineUser();
    if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; }) && wanted.size() < 10) {
        const auto id = static_cast<uid_t>(std::stoul(wanted));
        if (id == 0)
            return std::nullopt;
        return EngineUser { id, static_cast<gid_t>(id) };
    }
    if (const passwd* user = ::getpwnam(wanted.c_str()); user != nullptr && user->pw_uid != 0)
        return EngineUser { user->pw_uid, user->pw_gid };
    if (const passwd* nobody = ::getpwnam("nobody")) {
        std::fprintf(stderr, "vodazedad-engine: there is no user %s; running as nobody, whose other processes can stop this server\n", wanted.c_str());
        return EngineUser { nobody->pw_uid, nobody->pw_gid };
    }
    return std::nullopt;
}

// Root only opens the socket: the engine reads nothing but the installation folder's
// files (readable by all) and the descriptors callers hand it, so it runs as a user of
// its own, and no other process may look into it.
bool dropPrivileges()
{
    const std::optional<EngineUser> user = engineUser();
    if (!user)
        return false;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 || ::setresuid(user->uid, user->uid, user->uid) != 0)
        return false;
    if (::setuid(0) == 0)
        return false;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "vodazedad-engine: %s\n", what.c_str());
    return 1;
}

// One line to the service that started the server. A service gone meanwhile ends
// this server by the parent-death signal; the write's failure says nothing more.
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
    const pid_t service = serviceFd >= 0 ? ::getppid() : 0;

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
    // Becoming nobody cleared the parent-death signal; a service that ended before
    // it was set again has a new parent in its place.
    if (service != 0 && (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0 || ::getppid() != service))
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
    std::thread serving([&] { server.run(stop.get()); });
    tellService(serviceFd, "ready");

    // A reload loads beside the engine in use, which serves meanwhile; the switch is
    // whole. A stop asked during a load is seen once the load is done.
    for (;;) {
        pollfd waited[2] = { { stop.get(), POLLIN, 0 }, { reload.get(), POLLIN, 0 } };
        if (::poll(waited, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "vodazedad-engine: poll: %s\n", std::strerror(errno));
            ::kill(::getpid(), SIGTERM); // pending, so the serving thread stops too
            break;
        }
        if (waited[0].revents)
            break;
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

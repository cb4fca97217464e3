// vodazedad-engine: the machine's one loaded engine, which the engine library of every
// scanning program uses while it runs (docs/engine.md, "The shared engine").
#include "common/environment.h"
#include "outside/engine_server/engine_endpoint.h"
#include "outside/engine_server/engine_server.h"
#include "outside/savapi/engine_loader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vz;

constexpr const char* Usage = "Usage: vodazedad-engine [--folder DIR]\n"
                              "Loads the engine of the installation folder once and serves the scans of every\n"
                              "program on <runtime>/engine/socket (runtime: VODAZEDAD_RUNTIME_DIR, else\n"
                              "/run/vodazedad) until it is sent SIGTERM or SIGINT.\n"
                              "  --folder DIR  the installation folder (default: this program's folder)\n"
                              "Started as root it opens its socket, then runs as the user nobody.\n";

std::string programFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, std::max<std::size_t>(self.rfind('/'), 1));
}

// Root only opens the socket: the engine reads nothing but the installation folder's
// files (readable by all) and the descriptors callers hand it, so it runs as nobody,
// and no other process of that user may look into it.
bool dropPrivileges()
{
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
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

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("vodazedad-engine, protocol %u\n", savapi::protocol::Version);
            return 0;
        }
        if (a == "--folder" && i + 1 < argc) {
            folder = argv[++i];
            continue;
        }
        std::fputs(Usage, stderr);
        return 2;
    }
    if (folder.empty())
        folder = programFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string module = folder + "/AVEWIN32.DLL";
    const std::string definitions = folder + "/ANTIVIR.VDF";
    const std::string settingsPath = folder + "/QelAv.SCH";

    // Stop requests arrive as a descriptor the serving loop waits on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        return fail("cannot block the stop signals");
    const platform::UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop.valid())
        return fail(std::string("signalfd: ") + std::strerror(errno));

    auto endpoint = engine_server::openEndpoint(environment::runtimeFolder());
    if (!endpoint)
        return fail(endpoint.error().text());
    if (::geteuid() == 0 && !dropPrivileges())
        return fail("cannot become the user nobody");

    savapi::EngineSettings settings;
    if (!savapi::readSettings(settingsPath.c_str(), settings))
        return fail(settingsPath + " holds a value the engine cannot use");
    savapi::protocol::EngineIdentity before;
    if (!savapi::readIdentity(definitions, settings, before))
        return fail(definitions + " cannot be read or is not sound");
    savapi::EngineLoad load = savapi::loadEngine(module, definitions, settings);
    if (load.status != 0)
        return fail("the engine did not start (" + std::to_string(load.status) + ")");
    // The identity callers compare must be that of the definitions loaded.
    savapi::protocol::EngineIdentity identity;
    if (!savapi::readIdentity(definitions, settings, identity) || !identity.sameDefinitionsAndLimits(before))
        return fail(definitions + " was replaced while it loaded");
    identity.loadedSignatures = load.definitions.signatures;
    std::memcpy(identity.engineVersion, load.definitions.engineVersion, sizeof identity.engineVersion);
    std::memcpy(identity.moduleVersion, load.engine->api().moduleVersion, sizeof identity.moduleVersion);

    const savapi::PrivateEngine engine(load.engine);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::fprintf(stderr, "vodazedad-engine: serving %u signatures of %04u-%02u-%02u on %s with %u workers\n", identity.loadedSignatures,
        identity.year, identity.month, identity.day, endpoint->path.c_str(), workers);
    engine_server::EngineServer server(std::move(endpoint->listen), engine, identity, workers);
    server.run(stop.get());
    std::fprintf(stderr, "vodazedad-engine: stopped\n");
    return 0;
}

// The signature update with the whole guard running: vodazedad-update and the windowed
// program's "-sigupdate" against a web server of the test's own, the real QelAVSrv
// releasing and reloading its engine.
#include "common/environment.h"
#include "common/schedule/last_update.h"
#include "common/service_manager.h"
#include "common/settings/profile.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/services/start_stop_daemon_service_manager.h"
#include "tests/service/host/service_world.h"
#include "tests/support/local_http_server.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>

namespace vz::service::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kQuickly { 1000 };
constexpr std::chrono::milliseconds kPasses { 5000 };
constexpr const char* kProbe = "a file only the published definitions know\n";

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun runCommand(const std::string& command)
{
    ProgramRun run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk;
        while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
            run.output.append(chunk.data(), got);
        int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// The tool of the installation folder, which prints its stages and the definitions date.
ProgramRun runUpdate(const std::string& app)
{
    return runCommand("'" + app + "vodazedad-update' 2>&1");
}

// The windowed program of the build for the installation folder AppDir names, with its
// window hidden on the offscreen platform; it quits by itself after the update.
ProgramRun runWindowedUpdate(const std::string&)
{
    return runCommand("QT_QPA_PLATFORM=offscreen timeout 120 '" + vz::test::builtAppDir() + "vodazedad' -sigupdate 2>&1");
}

// Publishes into `folder` with the definitions program of the build: the default
// definitions plus a signature for the probe file, dated 2030-01-02.
void publishWithProbe(const vz::test::TempDir& scratch, const std::string& folder)
{
    const std::string probe = scratch.write("probe.txt", kProbe);
    const std::string list = scratch.file("probe.hdb");
    const std::string command = "printf '%s:%s:Vz-Test.UpdateProbe\\n' $(md5sum < '" + probe + "' | cut -d' ' -f1) "
        + std::to_string(std::string(kProbe).size()) + " > '" + list + "' && '" + vz::test::builtAppDir()
        + "vodazedad-vdf' --manifest '" + vz::test::sourceDir() + "/outside/savapi/signatures/definitions.ini' --date 2030-01-02 --publish '"
        + folder + "' '" + list + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void serveFolder(vz::test::LocalHttpServer& server, const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        server.serve("/" + entry.path().filename().string(), readText(entry.path().string()));
}

// The update, run by `update` (a terminal tool when `terminal`), installs published
// definitions the running service then guards with, and puts the old ones back when the
// next published ones do not load.
void newDefinitionsReachTheRunningService(const std::function<ProgramRun(const std::string&)>& update, bool terminal)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        for (const char* folder : { "Backup", "Update" })
            fs::create_directories(world.app() + folder);
        fs::copy_file(vz::test::builtAppDir() + "vodazedad-update", world.app() + "vodazedad-update");
        fs::create_directory_symlink(vz::test::builtAppDir() + "Skins", world.app() + "Skins");
        vz::test::LocalHttpServer server;
        auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        ASSERT_TRUE(Profile(*registry).writeString(settings::Settings, settings::SigPath, server.baseUrl()).ok());
        ASSERT_TRUE(schedule::writeLastUpdate(*registry, LocalDateTime { 2001, 1, 1, 0, 0, 0, 1 }).ok());
        vz::test::TempDir scratch;
        const std::string published = scratch.mkdir("published");
        publishWithProbe(scratch, published);
        serveFolder(server, published);
        const std::string original = readText(world.app() + "ANTIVIR.VDF");

        ASSERT_TRUE(world.startService());
        // The windowed program, as root, makes sure of the guard service: the machine's
        // service manager is one of the test's own that knows this service as running.
        const std::string services = scratch.mkdir("services");
        ::setenv(environment::ServicesDirVariable, services.c_str(), 1);
        platform::StartStopDaemonServiceManager manager(services, environment::runtimeFolder() + "/services");
        ServiceDefinition guard;
        guard.name = guard.displayName = "zuZozuz";
        guard.description = "Vantrelo Vodazedad Realtime Guard";
        guard.program = world.app() + "QelAVSrv";
        ASSERT_TRUE(manager.install(guard).ok());
        fs::create_directories(environment::runtimeFolder() + "/services");
        std::ofstream(environment::runtimeFolder() + "/services/zuZozuz.pid") << world.servicePid() << "\n";
        ASSERT_EQ(*manager.query("zuZozuz"), ServiceState::Running);

        const std::string probe = writeFile(world.files() + "probe.exe", kProbe);
        vz::test::ChildOpen before(probe);
        EXPECT_EQ(before.result(kPasses), 0) << "the probe is known before the update";

        ProgramRun installed = update(world.app());
        EXPECT_EQ(installed.status, 0) << installed.output;
        if (terminal) {
            EXPECT_NE(installed.output.find("Definitions of 2030-01-02"), std::string::npos) << installed.output;
        }
        EXPECT_EQ(readText(world.app() + "Backup/ANTIVIR.VDF"), original);
        EXPECT_EQ(readText(world.app() + "ANTIVIR.VDF"), readText(published + "/ANTIVIR.VDF"));
        EXPECT_NE(schedule::readLastUpdate(*registry), "200101010000");
        const std::string log = world.serviceLog();
        EXPECT_NE(log.find("engine released"), std::string::npos) << log;
        // The service tests with the new definitions: the probe is refused now.
        const std::string probeAgain = writeFile(world.files() + "probe2.exe", kProbe);
        vz::test::ChildOpen after(probeAgain);
        EXPECT_EQ(after.result(kQuickly), EPERM) << world.serviceLog();

        // Broken definitions published: the installed ones come back from Backup/ and
        // both engines run on them.
        const std::string broken = "VZVDF\r\n\x1a not definitions";
        server.serve("/ANTIVIR.VDF", broken);
        std::string digest;
        {
            const std::string file = scratch.write("broken.vdf", broken);
            FILE* pipe = ::popen(("md5sum < '" + file + "'").c_str(), "r");
            ASSERT_TRUE(pipe);
            char hex[33] = {};
            ASSERT_EQ(std::fread(hex, 1, 32, pipe), 32u);
            ::pclose(pipe);
            digest = hex;
        }
        server.serve("/update.ini", "FILE=ANTIVIR.VDF\r\nMD5=" + digest + "\r\n");
        ProgramRun restored = update(world.app());
        EXPECT_EQ(restored.status, terminal ? 1 : 0) << restored.output;
        if (terminal) {
            EXPECT_NE(restored.output.find("Restoring backup"), std::string::npos) << restored.output;
            EXPECT_NE(restored.output.find("Definitions of 2030-01-02"), std::string::npos) << restored.output;
        }
        EXPECT_EQ(readText(world.app() + "ANTIVIR.VDF"), readText(published + "/ANTIVIR.VDF"));
        const std::string probeThird = writeFile(world.files() + "probe3.exe", kProbe);
        vz::test::ChildOpen stillGuarded(probeThird);
        EXPECT_EQ(stillGuarded.result(kQuickly), EPERM) << world.serviceLog();
        EXPECT_EQ(manager.remove("zuZozuz").ok(), true);
        ::unsetenv(environment::ServicesDirVariable);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

TEST(ServiceUpdate, NewDefinitionsReachTheRunningServiceAndBrokenOnesAreRolledBack)
{
    newDefinitionsReachTheRunningService(runUpdate, true);
}

TEST(ServiceUpdate, TheWindowedProgramsSigupdateReachesTheRunningServiceToo)
{
    newDefinitionsReachTheRunningService(runWindowedUpdate, false);
}

} // namespace
} // namespace vz::service::test

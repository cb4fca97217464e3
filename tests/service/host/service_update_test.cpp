// The signature update with the whole guard running: vodazedad-update and the windowed
// program's "-sigupdate" against a web server of the test's own, the real QelAVSrv
// releasing and reloading its engine.
#include "common/environment.h"
#include "common/schedule/last_update.h"
#include "common/schedule/update_state.h"
#include "common/service_manager.h"
#include "common/settings/profile.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/services/start_stop_daemon_service_manager.h"
#include "tests/service/host/service_world.h"
#include "tests/support/definitions_publisher.h"
#include "tests/support/local_http_server.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <sys/wait.h>
#include <thread>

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

// The windowed program's "-sigupdate" for an update that fails: its progress window
// keeps the failure on screen until the user closes it, so the program does not end
// by itself. It is ended once the run's failure is recorded; `stayed` says it was
// still running then.
struct FailedWindowedRun {
    bool stayed = false;
    ProgramRun run;
};
FailedWindowedRun runWindowedUpdateThatFails(Registry& registry)
{
    vz::test::TempDir scratch;
    const std::string pidFile = scratch.path() + "/pid";
    FailedWindowedRun result;
    std::thread program([&] {
        result.run = runCommand("QT_QPA_PLATFORM=offscreen sh -c 'echo $$ > " + pidFile + "; exec \"" + vz::test::builtAppDir()
            + "vodazedad\" -sigupdate' 2>&1");
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!schedule::readUpdateState(registry).lastFailed && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The window has had its time to close if it were going to (a run that worked
    // closes 3 s after its end).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const pid_t pid = static_cast<pid_t>(std::atoi(readText(pidFile).c_str()));
    result.stayed = pid > 0 && ::kill(pid, 0) == 0;
    if (pid > 0)
        ::kill(pid, SIGTERM);
    program.join();
    return result;
}

// Opens of an infected file refused until `until` says stop: every open is made by a
// process of its own, each time on another copy so that no verdict of an earlier open
// stands in for it. Counts the opens and those that got through.
struct OpensDuring {
    int opens = 0;
    int through = 0;
};
OpensDuring openInfectedUntil(const std::string& folder, const std::function<bool()>& until)
{
    OpensDuring seen;
    while (!until()) {
        const std::string path = writeFile(folder + "held" + std::to_string(seen.opens) + ".exe", kTestVirus);
        vz::test::ChildOpen open(path);
        const auto result = open.result(std::chrono::milliseconds(15000));
        ++seen.opens;
        if (!result || *result != EPERM)
            ++seen.through;
    }
    return seen;
}

// Waits until an open of a new copy of `content` is refused.
bool refusedWithin(const std::string& folder, const std::string& content, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int attempt = 0; std::chrono::steady_clock::now() < end; ++attempt) {
        const std::string path = writeFile(folder + "probe-" + std::to_string(attempt) + ".exe", content);
        vz::test::ChildOpen open(path);
        if (open.result(kPasses) == EPERM)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Waits until the service's log holds `text`: with the shared engine an open may be
// refused by its new definitions before the service's own engine has switched.
bool loggedWithin(const ServiceWorld& world, const std::string& text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (world.serviceLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The update, run by `update` (a terminal tool when `terminal`), installs signed
// definitions the running service then guards with, and refuses the next published
// ones, which do not load: the service keeps guarding with what it has.
void newDefinitionsReachTheRunningService(const std::function<ProgramRun(const std::string&)>& update, bool terminal)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        for (const char* folder : { "Backup", "Update" })
            fs::create_directories(world.app() + folder);
        fs::copy_file(vz::test::builtAppDir() + "vodazedad-update", world.app() + "vodazedad-update");
        fs::create_directory_symlink(vz::test::builtAppDir() + "Skins", world.app() + "Skins");
        vz::test::LocalHttpServer server;
        vz::test::DefinitionsPublisher publisher;
        publisher.trustIn(world.app());
        auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        ASSERT_TRUE(Profile(*registry).writeString(settings::Settings, settings::SigPath, server.baseUrl()).ok());
        ASSERT_TRUE(schedule::writeLastUpdate(*registry, LocalDateTime { 2001, 1, 1, 0, 0, 0, 1 }).ok());
        const std::string published = vz::test::compileDefinitions("2030-01-02", 5, vz::test::hashSignatureOf(kProbe, "Vz-Test.UpdateProbe"));
        publisher.publish(server, published);
        const std::string original = readText(world.app() + "ANTIVIR.VDF");

        ASSERT_TRUE(world.startService());
        // The windowed program, as root, makes sure of the guard service: the machine's
        // service manager is one of the test's own that knows this service as running.
        vz::test::TempDir scratch;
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
        EXPECT_EQ(readText(world.app() + "ANTIVIR.VDF"), published);
        EXPECT_NE(schedule::readLastUpdate(*registry), "200101010000");
        // The service switches once the new engine has loaded beside the old one.
        EXPECT_TRUE(refusedWithin(world.files(), kProbe, std::chrono::seconds(20))) << world.serviceLog();
        EXPECT_TRUE(loggedWithin(world, "switched to the new definitions of 2030-01-02", std::chrono::seconds(20))) << world.serviceLog();
        // The very file found clean before the update (which the kernel was told to
        // spare the question) is tested again with the new definitions.
        vz::test::ChildOpen after(probe);
        EXPECT_EQ(after.result(kPasses), EPERM) << "a file found clean by the old definitions passed untested";

        // Published definitions that do not load are refused before they replace
        // anything: the service goes on with the installed ones.
        std::string corrupt = vz::test::compileDefinitions("2030-03-04", 5);
        corrupt[corrupt.size() - 3] ^= 0x55;
        publisher.publish(server, corrupt);
        ProgramRun refused;
        if (terminal) {
            refused = update(world.app());
            EXPECT_EQ(refused.status, 2) << refused.output;
        } else {
            FailedWindowedRun failed = runWindowedUpdateThatFails(*registry);
            EXPECT_TRUE(failed.stayed) << "the failure stays on screen until it is closed\n" << failed.run.output;
            refused = failed.run;
        }
        if (terminal) {
            EXPECT_NE(refused.output.find("does not start with the new definitions"), std::string::npos) << refused.output;
            EXPECT_NE(refused.output.find("Definitions of 2030-01-02"), std::string::npos) << refused.output;
        }
        EXPECT_EQ(readText(world.app() + "ANTIVIR.VDF"), published);
        EXPECT_TRUE(schedule::readUpdateState(*registry).lastFailed);
        EXPECT_TRUE(refusedWithin(world.files(), kProbe, std::chrono::seconds(5))) << world.serviceLog();
        EXPECT_EQ(manager.remove("zuZozuz").ok(), true);
        ::unsetenv(environment::ServicesDirVariable);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

TEST(ServiceUpdate, SignedDefinitionsReachTheRunningServiceAndUnloadableOnesAreRefused)
{
    newDefinitionsReachTheRunningService(runUpdate, true);
}

TEST(ServiceUpdate, TheWindowedProgramsSigupdateReachesTheRunningServiceToo)
{
    newDefinitionsReachTheRunningService(runWindowedUpdate, false);
}

// A hash database of `count` signatures that match no file, large enough that loading
// it takes the engine a noticeable while.
void writeHashDatabase(const std::string& path, int count)
{
    std::string lines;
    lines.reserve(static_cast<std::size_t>(count) * 56);
    char line[80];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%08x%08x%08x%08x:%d:Vz-Test.Bulk%d\n", 0x9e3779b9u * static_cast<unsigned>(i), 0x85ebca6bu ^ static_cast<unsigned>(i),
            0xc2b2ae35u + static_cast<unsigned>(i), 0x27d4eb2fu * static_cast<unsigned>(i + 7), 1000 + i % 5000, i);
        lines += line;
    }
    writeFile(path, lines);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The installation updates from a folder of databases of its own (20 signatures to
// start with): the update and the compiler beside the service, the folders the update
// uses, the machine's UpdateSource. The registry the service reads, or null.
std::unique_ptr<Registry> updatingFromFolder(ServiceWorld& world, const std::string& databases)
{
    for (const char* folder : { "Backup", "Update" })
        fs::create_directories(world.app() + folder);
    for (const char* program : { "vodazedad-update", "vodazedad-vdf" })
        fs::copy_file(vz::test::builtAppDir() + program, world.app() + program);
    vz::test::writeDatabases(databases, 20);
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    auto machine = registry ? registry->createKey(Hive::LocalMachine, settings::MachineKey)
                            : Result<std::unique_ptr<RegistryKey>>(Error::withText("registry", "closed"));
    if (!machine || !(*machine)->set(settings::UpdateSource, RegValue::string(databases)).ok())
        return nullptr;
    return registry;
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The machine's database folder (as the distribution's signature updater keeps it): a
// new database there reaches the running guard, and while the service loads the new
// definitions beside its engine, every open is still examined by the old one.
TEST(ServiceUpdate, ANewDatabaseInTheFolderReachesTheGuardWithoutAGap)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        vz::test::TempDir databases;
        auto registry = updatingFromFolder(world, databases.path());
        ASSERT_TRUE(registry);
        writeHashDatabase(databases.file("bulk.hdb"), 400000);
        ASSERT_TRUE(world.startService());
        ProgramRun first = runUpdate(world.app());
        ASSERT_EQ(first.status, 0) << first.output;
        EXPECT_NE(first.output.find("Update location: " + databases.path()), std::string::npos) << first.output;
        ASSERT_TRUE(waitUntil([&] { return countOf(world.serviceLog(), "switched to the new definitions") == 1; }, 60s));

        // A database with the probe's signature arrives. Once the update has installed
        // it and told the service, the service loads it beside its engine: opens made
        // meanwhile are examined by the old engine, never let through.
        databases.write("daily.hdb", vz::test::hashSignatureOf(kProbe, "Vz-Test.FolderProbe"));
        ProgramRun second = runUpdate(world.app());
        EXPECT_EQ(second.status, 0) << second.output;
        const OpensDuring seen = openInfectedUntil(world.files(), [&] { return countOf(world.serviceLog(), "switched to the new definitions") >= 2; });
        EXPECT_GT(seen.opens, 0) << "the new engine loaded before any open could be made";
        EXPECT_EQ(seen.through, 0) << "of " << seen.opens << " opens while the new definitions loaded\n" << world.serviceLog();
        EXPECT_TRUE(refusedWithin(world.files(), kProbe, std::chrono::seconds(20))) << world.serviceLog();
        EXPECT_EQ(schedule::readUpdateState(*registry).definitionsFrom, databases.path());
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// With nobody logged in: the service's scheduler finds the database folder changed and
// runs the update itself, as root; the guard then knows the new database.
TEST(ServiceUpdate, TheServiceUpdatesFromTheFolderOnItsOwn)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        vz::test::TempDir databases;
        auto registry = updatingFromFolder(world, databases.path());
        ASSERT_TRUE(registry);
        databases.write("daily.hdb", vz::test::hashSignatureOf(kProbe, "Vz-Test.FolderProbe"));
        // Automatic updates on, once a day, last run just now: only the changed folder
        // makes the update due.
        auto scheduler = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
        ASSERT_TRUE(scheduler);
        ASSERT_TRUE((*scheduler)->set("flags1", RegValue::string("1000000000500")).ok());
        SystemClock clock;
        ASSERT_TRUE(schedule::writeLastUpdate(*registry, clock.now()).ok());
        ASSERT_TRUE(world.startService());

        // The first check comes about 60 s after the start.
        EXPECT_TRUE(refusedWithin(world.files(), kProbe, std::chrono::seconds(150))) << world.serviceLog();
        const std::string log = world.serviceLog();
        EXPECT_NE(log.find("started the signature update from " + databases.path()), std::string::npos) << log;
        EXPECT_FALSE(schedule::readUpdateState(*registry).lastFailed);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

} // namespace
} // namespace vz::service::test

// The windowed program's control of the guard: the guard switch, the guard service
// kept running through the real start-stop-daemon manager, and the autostart entry.
#include "vodazedad/shell/guard_control.h"

#include "common/files.h"
#include "common/settings/settings_names.h"
#include "platform/autostart/xdg_autostart.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/services/start_stop_daemon_service_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vz::test {
namespace {

// Decodes each copy-data payload as a ServiceCommand and records its code; payloads that do not
// decode are skipped. Every send reports 0, and posting always fails.
class RecordingChannel final : public WindowChannel {
public:
    std::optional<std::uint32_t> sendCopyData(std::string_view, const std::vector<std::uint8_t>& data) override
    {
        if (auto command = ServiceCommand::decode(data.data(), data.size()))
            codes.push_back(command->code);
        return 0u;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return false; }
    std::vector<std::uint32_t> codes;
};

class GuardControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry location comes from the test environment, so settings read and written here
        // stay inside the test's own store.
        registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        settings = std::make_unique<SettingsStore>(*registry, ui, "Vantrelo Vodazedad");
        // The trailing slash matters because GuardControl appends program names directly to this
        // folder, giving appDir + "QelAVSrv" in the definition.
        appDir = app.path() + "/";
        services = std::make_unique<platform::StartStopDaemonServiceManager>(serviceFolders.mkdir("definitions"),
            serviceFolders.mkdir("state"));
    }

    void TearDown() override
    {
        if (services)
            ignoreError(services->stop(GuardServiceName), "a test that started nothing has nothing to stop");
    }

    // The pause function adds each requested wait to paused instead of sleeping. Waiting tests
    // therefore finish quickly and can check the total wait. "VZ_TEST=1" is the extra environment
    // that has to reach the service definition.
    GuardControl control(ServiceRights rights = ServiceRights::Manage)
    {
        return GuardControl(*settings, channel, *services, rights, appDir, { "VZ_TEST=1" },
            [this](std::chrono::milliseconds waited) { paused += waited; });
    }

    // A stand-in for the guard service program that runs until it is stopped, or ends at once.
    void installProgram(bool staysRunning)
    {
        // The staying variant execs sleep, so the process the manager started keeps running; the
        // other exits at once. The chmod is needed so the manager can execute the script.
        std::string path = app.write(GuardServiceProgram, staysRunning ? "#!/bin/sh\nexec sleep 60\n" : "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    TempDir app;
    TempDir serviceFolders;
    std::string appDir;
    RecordingUserInterface ui;
    RecordingChannel channel;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<platform::StartStopDaemonServiceManager> services;
    // The sum of all waits GuardControl asked for.
    std::chrono::milliseconds paused { 0 };
};

TEST_F(GuardControlTest, TheSwitchFlipsGuardActiveAndTellsTheService)
{
    // ToggleGuard returns the new value and stores it: "1" becomes "0", then "1" again, sending
    // GuardOff and then GuardOn.
    ASSERT_TRUE(settings->WriteGuardActive("1"));
    GuardControl guard = control();
    EXPECT_EQ(guard.ToggleGuard(), "0");
    EXPECT_EQ(settings->ReadGuardActive(), "0");
    EXPECT_EQ(guard.ToggleGuard(), "1");
    EXPECT_EQ(settings->ReadGuardActive(), "1");
    EXPECT_EQ(channel.codes, (std::vector<std::uint32_t> { service_command::GuardOff, service_command::GuardOn }));
    // Any value but "1" counts as off.
    ASSERT_TRUE(settings->WriteGuardActive("yes"));
    EXPECT_EQ(guard.ToggleGuard(), "1");
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(GuardControlTest, AMissingServiceIsInstalledAndStarted)
{
    installProgram(true);
    GuardControl guard = control();
    EXPECT_EQ(guard.EnsureGuardServiceRunning(), GuardServiceOutcome::Started);
    EXPECT_EQ(*services->query(GuardServiceName), ServiceState::Running);
    // The definition file has to name the program inside appDir, the service description and the
    // extra environment.
    std::string definition = readAll(serviceFolders.file("definitions/zuZozuz.service"));
    EXPECT_NE(definition.find(appDir + "QelAVSrv"), std::string::npos) << definition;
    EXPECT_NE(definition.find("Vantrelo Vodazedad Realtime Guard"), std::string::npos) << definition;
    EXPECT_NE(definition.find("VZ_TEST=1"), std::string::npos) << definition;
    // Running now: nothing more is done.
    EXPECT_EQ(guard.EnsureGuardServiceRunning(), GuardServiceOutcome::Running);
    // Stopped by someone else: started again, not installed twice.
    ASSERT_TRUE(services->stop(GuardServiceName).ok());
    // Stopping can return before the process has ended. This polls up to 100 times at 20 ms, about
    // two seconds, so the next call sees the service as stopped.
    for (int i = 0; i < 100 && *services->query(GuardServiceName) == ServiceState::Running; ++i)
        ::usleep(20'000);
    EXPECT_EQ(guard.EnsureGuardServiceRunning(), GuardServiceOutcome::Started);
}

TEST_F(GuardControlTest, WithoutTheRightsNothingHappens)
{
    installProgram(true);
    // Without the rights the service is never installed, and nothing is shown to the user.
    EXPECT_EQ(control(ServiceRights::None).EnsureGuardServiceRunning(), GuardServiceOutcome::NotPermitted);
    EXPECT_EQ(*services->query(GuardServiceName), ServiceState::NotInstalled);
    EXPECT_TRUE(ui.shown.empty());
}

// A service manager whose service is started but never reports running.
class NeverRunning final : public ServiceManager {
public:
    // Start always succeeds but query always reports Stopped, and queries are counted, so the wait
    // loop runs to its limit.
    Result<void> install(const ServiceDefinition&) override { return Success {}; }
    Result<void> remove(std::string_view) override { return Success {}; }
    Result<void> start(std::string_view) override { return Success {}; }
    Result<void> stop(std::string_view) override { return Success {}; }
    Result<ServiceState> query(std::string_view) override
    {
        ++queries;
        return ServiceState::Stopped;
    }
    int queries = 0;
};

TEST(WindowedProgramServiceRights, OnlyRootInTheMachinesInstallationWithItsOwnFolders)
{
    struct Case {
        const char* name;
        bool root;
        const char* programFolder;
        bool relocated;
        ServiceRights rights;
    } cases[] = {
        { "root, the installation", true, "/opt/vodazedad", false, ServiceRights::Manage },
        { "root, the installation with its slash", true, "/opt/vodazedad/", false, ServiceRights::Manage },
        { "a plain user", false, "/opt/vodazedad", false, ServiceRights::None },
        { "root, a build tree", true, "/home/dev/vodazedad/build/appdir", false, ServiceRights::None },
        { "root, a copy beside it", true, "/opt/vodazedad-copy", false, ServiceRights::None },
        { "root, relocated folders", true, "/opt/vodazedad", true, ServiceRights::None },
    };
    // Rights need root, the folder /opt/vodazedad (with or without a trailing slash) and folders
    // that are not relocated. "/opt/vodazedad-copy" shares the prefix but is refused, so the check
    // is not a plain prefix match.
    for (const auto& c : cases)
        EXPECT_EQ(windowedProgramServiceRights(c.root, c.programFolder, c.relocated), c.rights) << c.name;
}

TEST_F(GuardControlTest, AServiceThatDoesNotRunIsWaitedForAtMostFiveSeconds)
{
    NeverRunning never;
    GuardControl guard(*settings, channel, never, ServiceRights::Manage, appDir, {},
        [this](std::chrono::milliseconds waited) { paused += waited; });
    EXPECT_EQ(guard.EnsureGuardServiceRunning(), GuardServiceOutcome::NotStarted);
    // The pauses add up to exactly StartWait.
    EXPECT_EQ(paused, GuardControl::StartWait);
    // One query comes before the start and fifty-one while waiting.
    EXPECT_EQ(never.queries, 1 + 51);

    // A program that is not there: the real manager cannot start it.
    paused = {};
    // This test never wrote the program file, so the real manager cannot get the service running.
    EXPECT_EQ(control().EnsureGuardServiceRunning(), GuardServiceOutcome::NotStarted);
}

TEST_F(GuardControlTest, AutostartWritesAndRemovesTheEntryAndAutoLoadFollows)
{
    TempDir xdg;
    const std::string folder = xdg.file("autostart");
    platform::XdgAutostart entries(folder);
    GuardControl guard = control();

    // Enabling writes Morvick.desktop, quoting the program and "-h", and sets Options/AutoLoad to
    // 1. Disabling deletes the file and sets it to 0.
    ASSERT_TRUE(guard.SetAutostart(entries, true).ok());
    EXPECT_EQ(readAll(folder + "/Morvick.desktop"),
        "[Desktop Entry]\nType=Application\nName=Vantrelo Vodazedad\nComment=Starts the antivirus program at logon\nExec=\""
            + appDir + "vodazedad\" \"-h\"\nTerminal=false\nNoDisplay=true\n");
    EXPECT_EQ(settings->profile().readInt(settings::Options, settings::AutoLoad, -1), 1);

    ASSERT_TRUE(guard.SetAutostart(entries, false).ok());
    EXPECT_FALSE(files::exists(folder + "/Morvick.desktop"));
    EXPECT_EQ(settings->profile().readInt(settings::Options, settings::AutoLoad, -1), 0);
    EXPECT_TRUE(guard.SetAutostart(entries, false).ok()) << "removing a missing entry";

    // A folder that cannot be made: the failure comes back, AutoLoad stays.
    xdg.write("file", "x");
    platform::XdgAutostart broken(xdg.file("file/autostart"));
    EXPECT_FALSE(guard.SetAutostart(broken, true).ok());
    EXPECT_EQ(settings->profile().readInt(settings::Options, settings::AutoLoad, -1), 0);
}

TEST(XdgAutostart, QuotesTheCommandAsDesktopEntriesWant)
{
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        const char* exec; // nullptr: refused
    };
    // Inside the quotes, $, ` and " get a backslash, and backslashes are then doubled again for
    // the entry, so one "\" becomes four. "%" becomes "%%". Relative program paths and arguments
    // containing a newline are refused.
    const Case cases[] = {
        { "/opt/vodazedad/vodazedad", { "-h" }, R"(Exec="/opt/vodazedad/vodazedad" "-h")" },
        { "/opt/my apps/vodazedad", {}, R"(Exec="/opt/my apps/vodazedad")" },
        { "/opt/a$b`c\"d/v", {}, R"(Exec="/opt/a\\$b\\`c\\"d/v")" },
        { "/opt/100%/v\\x", {}, R"(Exec="/opt/100%%/v\\\\x")" },
        { "relative/vodazedad", {}, nullptr },
        { "/opt/v", { "a\nb" }, nullptr },
    };
    for (const auto& c : cases) {
        auto text = platform::XdgAutostart::entryText(c.program, c.arguments);
        if (!c.exec) {
            EXPECT_FALSE(text.ok()) << c.program;
            continue;
        }
        ASSERT_TRUE(text.ok()) << c.program;
        // The appended "\n" makes sure nothing follows the expected command on the Exec line.
        EXPECT_NE(text->find(std::string(c.exec) + "\n"), std::string::npos) << *text;
    }
}

} // namespace
} // namespace vz::test

// One instance per machine, between real processes of the built program.
#include "common/environment.h"
#include "common/records/record_location.h"
#include "common/service_manager.h"
#include "common/records/scan_log.h"
#include "common/settings/settings_store.h"
#include "platform/instance/shared_instance_section.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/app/windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vz {

namespace {

using namespace std::chrono_literals;

using app::test_support::waitUntil;
using app::test_support::WindowedProgram;

} // namespace

TEST(SingleInstance, SecondStartHandsOverAndStaleHandleIsRecognised)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As root the program keeps the guard service running: here in a folder of ours.
    test::TempDir services;
    ::setenv(environment::ServicesDirVariable, services.path().c_str(), 1);
    // An installation folder of our own: the built engine, skins and catalogs, our Reports.
    test::TempDir app;
    for (const char* name : { "SAVAPI.DLL", "AVEWIN32.DLL", "ANTIVIR.VDF", "Skins", "Translation" })
        ASSERT_EQ(::symlink((test::builtAppDir() + name).c_str(), app.file(name).c_str()), 0) << name;
    app.mkdir("Reports");
    app.mkdir("Quarantine");
    {
        auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        test::RecordingUserInterface ui;
        SettingsStore settings(*registry, ui, "test");
        ASSERT_EQ(settings.ReadAppDir(app.path() + "/"), app.path() + "/");
    }
    auto section = platform::SharedInstanceSection::openFile(environment::runtimeFolder() + "/QelAvGUI");
    ASSERT_TRUE(section);

    WindowedProgram first({});
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(waitUntil([&] { return (*section)->windowHandle() != 0; }, 90s)) << "the first instance never showed its window";
    const std::uint32_t handle = (*section)->windowHandle();

    // A second start without switches only brings the window forward and ends.
    WindowedProgram plain({});
    EXPECT_EQ(plain.waitExit(30s), 0);
    EXPECT_TRUE(first.running());
    EXPECT_EQ((*section)->windowHandle(), handle);

    // A second start with a scheduled scan hands its command line over; the first
    // instance scans the folder and records it.
    test::TempDir data;
    data.write("one.txt", "1");
    data.write("two.txt", "2");
    const std::string line = "-startschedule" + data.path();
    WindowedProgram scheduled({ line });
    EXPECT_EQ(scheduled.waitExit(30s), 0);
    EXPECT_EQ((*section)->commandLine(), line);
    auto scanned = [&] {
        auto log = records::readScanLog(records::RecordLocation(app.path()));
        if (!log)
            return false;
        for (const auto& e : *log)
            if (e.isScan() && e.task == data.path())
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(scanned, 60s)) << "the running instance did not scan the handed-over folder";
    EXPECT_TRUE(first.running());

    // The first instance dies without clearing its handle: the next start finds the
    // handle stale and becomes the first instance itself.
    first.kill();
    EXPECT_EQ((*section)->windowHandle(), handle);
    WindowedProgram next({});
    EXPECT_TRUE(waitUntil([&] { return (*section)->windowHandle() != 0 && (*section)->windowHandle() != handle; }, 90s));
    EXPECT_TRUE(next.running());
}

} // namespace vz

// One instance per machine, between real processes of the built program.
#include "common/environment.h"
#include "common/records/record_location.h"
#include "common/service_manager.h"
#include "common/records/scan_log.h"
#include "common/settings/settings_store.h"
#include "platform/instance/shared_instance_section.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/window/unix_window_channel.h"
#include "vodazedad/shell/instance_section.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/app/windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vz {

namespace {

using namespace std::chrono_literals;

using app::test_support::waitUntil;
using app::test_support::WindowedProgram;

// How many scans of `task` the scan log of the installation `appDir` holds.
int scansOf(const std::string& appDir, const std::string& task)
{
    auto log = records::readScanLog(records::RecordLocation(appDir));
    int count = 0;
    if (log)
        for (const auto& e : *log)
            count += e.isScan() && e.task == task ? 1 : 0;
    return count;
}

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
    auto section = platform::SharedInstanceSection::openInFolder(environment::runtimeFolder());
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
    auto scanned = [&] { return scansOf(app.path(), data.path()) > 0; };
    EXPECT_TRUE(waitUntil(scanned, 60s)) << "the running instance did not scan the handed-over folder";
    EXPECT_TRUE(first.running());

    // Another user can neither command the window nor bring it forward: as root, nobody's
    // 6019 would scan the command line again. The window handles messages in the order
    // they come, so once a later hand-over of ours was scanned, nobody's post was refused.
    if (test::runningAsRoot()) {
        // nobody reaches the runtime folder as on a machine.
        const std::string runtime = environment::runtimeFolder();
        ASSERT_EQ(::chmod(runtime.substr(0, runtime.rfind('/')).c_str(), 0755), 0);
        ASSERT_EQ(::chmod(runtime.c_str(), 01777), 0);
        EXPECT_TRUE(test::runAsUnprivileged([&] {
            platform::UnixWindowChannel windows(environment::runtimeFolder());
            const std::string title = windowTitleOfHandle(handle);
            return windows.sendCopyData(title, { 'f', 'r', 'o', 'n', 't' }) == 0u && windows.postCommand(title, 6019);
        }));
        test::TempDir later;
        later.write("three.txt", "3");
        WindowedProgram ours({ "-startschedule" + later.path() });
        EXPECT_EQ(ours.waitExit(30s), 0);
        EXPECT_TRUE(waitUntil([&] { return scansOf(app.path(), later.path()) == 1; }, 60s));
        EXPECT_EQ(scansOf(app.path(), data.path()), 1) << "nobody's command reached root's window";
    }

    // The first instance dies without clearing its handle: the next start finds the
    // handle stale and becomes the first instance itself.
    first.kill();
    EXPECT_EQ((*section)->windowHandle(), handle);
    WindowedProgram next({});
    EXPECT_TRUE(waitUntil([&] { return (*section)->windowHandle() != 0 && (*section)->windowHandle() != handle; }, 90s));
    EXPECT_TRUE(next.running());
}

} // namespace vz

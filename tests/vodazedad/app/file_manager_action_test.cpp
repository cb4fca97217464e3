// "Scan with Vodazedad" as a file manager runs it: the Exec line of the shipped entries
// with two chosen paths, run against the built windowed program (offscreen, as nobody
// when the tests run as root, in folders of the test's own). The scan log must name
// exactly the two paths: first in a window of its own, then handed to that window.
#include "common/environment.h"
#include "common/records/record_location.h"
#include "common/records/scan_log.h"
#include "common/service_manager.h"
#include "common/settings/settings_store.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/app/windowed_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vz {

namespace {

using namespace std::chrono_literals;
using app::test_support::waitUntil;

// The Exec value of `group` in a desktop-entry-style file of the source tree.
std::string execLine(const std::string& file, const std::string& group)
{
    std::ifstream in(test::sourceDir() + "/" + file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[')
            inGroup = line == "[" + group + "]";
        else if (inGroup && line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    }
    return {};
}

// The Exec line as a launcher expands it (no quoting in ours): words split at blanks,
// %F replaced by one argument per chosen path, the installed program by the built one.
std::vector<std::string> expand(const std::string& exec, const std::vector<std::string>& chosen)
{
    std::vector<std::string> argv;
    std::istringstream words(exec);
    std::string word;
    while (words >> word) {
        if (word == "%F")
            argv.insert(argv.end(), chosen.begin(), chosen.end());
        else if (word == "/usr/bin/vodazedad")
            argv.push_back(test::builtAppDir() + "vodazedad");
        else
            argv.push_back(word);
    }
    return argv;
}

using app::test_support::WindowedProgram;

std::vector<std::string> scanTasks(const std::string& appDir)
{
    std::vector<std::string> tasks;
    if (auto log = records::readScanLog(records::RecordLocation(appDir)))
        for (const auto& e : *log)
            if (e.isScan())
                tasks.push_back(e.task);
    return tasks;
}

} // namespace

TEST(FileManagerAction, ExecLinesScanBothChosenPathsFirstAloneThenHandedOver)
{
    const std::string entry = execLine("packaging/desktop/vodazedad-scan.desktop", "Desktop Entry");
    const std::string dolphin = execLine("packaging/filemanagers/vodazedad-scan-dolphin.desktop", "Desktop Action scan");
    ASSERT_EQ(entry, "/usr/bin/vodazedad --scan %F");
    ASSERT_EQ(dolphin, entry);
    ASSERT_EQ(execLine("packaging/filemanagers/vodazedad-scan.nemo_action", "Nemo Action"), entry);
    ASSERT_EQ(execLine("packaging/filemanagers/vodazedad-scan-caja.desktop", "X-Action-Profile scan"), entry);

    // Everything the program touches lies in one folder nobody may use.
    test::TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    auto open = [&](const std::string& name, mode_t mode) {
        std::string path = base.mkdir(name);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::string app = open("app", 0755);
    for (const char* name : { "SAVAPI.DLL", "AVEWIN32.DLL", "ANTIVIR.VDF", "Skins", "Translation" })
        ASSERT_EQ(::symlink((test::builtAppDir() + name).c_str(), (app + "/" + name).c_str()), 0) << name;
    open("app/Reports", 0777);
    open("app/Quarantine", 0777);
    test::ScopedEnv registry(environment::RegistryDirVariable, open("registry", 0777));
    test::ScopedEnv runtime(environment::RuntimeDirVariable, open("run", 01777));
    test::ScopedEnv services(environment::ServicesDirVariable, open("services", 0777));
    test::ScopedEnv home("HOME", open("home", 0777));
    test::ScopedEnv config("XDG_CONFIG_HOME", base.path() + "/home/.config");
    // Qt wants the session's runtime folder to be the user's own.
    const std::string xdgRun = open("xdg-run", 0700);
    if (test::runningAsRoot()) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_EQ(::chown(xdgRun.c_str(), nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534), 0);
    }
    test::ScopedEnv xdgRuntime("XDG_RUNTIME_DIR", xdgRun);
    test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(test::runAsUnprivileged([&] {
        auto hives = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        test::RecordingUserInterface ui;
        SettingsStore settings(*hives, ui, "test");
        return settings.ReadAppDir(app + "/") == app + "/";
    }));

    // The two chosen paths: a folder with two files, and a file with a blank and a ';'.
    const std::string data = open("data", 0755);
    const std::string folder = open("data/chosen folder", 0755);
    for (const char* name : { "a.txt", "b.txt" }) {
        std::ofstream(folder + "/" + name) << name;
        ASSERT_EQ(::chmod((folder + "/" + name).c_str(), 0644), 0);
    }
    const std::string file = data + "/my file;1.txt";
    std::ofstream(file) << "chosen";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::ofstream(data + "/not chosen.txt") << "left alone";
    const std::string task = folder + "; " + file;

    // The desktop entry's start: no window runs yet, so this one scans by itself. The
    // file is named relative to the working folder, as a terminal user would.
    auto first = expand(entry, { folder, "my file;1.txt" });
    WindowedProgram alone(first, data, WindowedProgram::AsPlainUser {});
    ASSERT_TRUE(waitUntil([&] { return scanTasks(app + "/") == std::vector<std::string> { task }; }, 120s))
        << "the first start did not scan exactly the two paths; log: " << testing::PrintToString(scanTasks(app + "/"));
    EXPECT_FALSE(alone.waitExit(0ms)) << "the window ended";

    // The service menu's start while that window runs: handed over, ended at once, and
    // the running window scans the two paths again.
    WindowedProgram second(expand(dolphin, { folder, file }), "/", WindowedProgram::AsPlainUser {});
    EXPECT_EQ(second.waitExit(60s), 0);
    EXPECT_TRUE(waitUntil([&] { return scanTasks(app + "/") == std::vector<std::string> { task, task }; }, 120s))
        << testing::PrintToString(scanTasks(app + "/"));
    EXPECT_FALSE(alone.waitExit(0ms));

    // No path at all: a clear refusal, nothing started.
    WindowedProgram none(expand(entry, {}), "/", WindowedProgram::AsPlainUser {});
    EXPECT_EQ(none.waitExit(30s), 2);
}

} // namespace vz

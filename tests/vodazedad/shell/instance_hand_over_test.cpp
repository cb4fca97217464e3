// A second start and the running main window of the same user, on the real section and
// real window endpoints in a runtime folder of the test's own.
#include "vodazedad/shell/instance_hand_over.h"
#include "vodazedad/shell/scan_form.h"
#include "vodazedad/shell/startup.h"

#include "platform/instance/shared_instance_section.h"
#include "platform/window/own_user_senders.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/support/unprivileged_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vz {

namespace {

// A runtime folder like the machine's: sticky and open to every user.
struct RuntimeFolder {
    test::TempDir dir;
    std::string path;
    RuntimeFolder()
    {
        EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        path = dir.mkdir("run");
        EXPECT_EQ(::chmod(path.c_str(), 01777), 0);
    }
};

// The start as the windowed program makes it, with the real section and windows of a
// folder; the program's own work is only written down.
struct InstanceSteps final : StartupSteps {
    explicit InstanceSteps(std::string runtime) : folder(std::move(runtime)), ownWindows(folder, {}, platform::EndpointOwner::ThisUser) {}

    std::uint32_t runningWindow() override
    {
        auto opened = platform::SharedInstanceSection::openInFolder(folder);
        if (!opened) {
            sectionRefused = true;
            return 0;
        }
        section = std::move(*opened);
        return runningWindowOf(*section, ownWindows);
    }
    bool handOver(std::uint32_t window, const std::string& line, std::optional<std::uint32_t> command) override
    {
        return handOverTo(*section, ownWindows, window, line, command);
    }
    void writeInfoChannelValues() override {}
    void loadOptions() override {}
    void loadSkin() override {}
    void startLanguage() override {}
    void showSplash() override {}
    bool startEngine() override { return true; }
    int runInfoChannel() override { return 0; }
    void writeStartupRecord() override {}
    void loadSchedules() override {}
    void runMainWindow() override { ranMainWindow = true; }
    void clearWindowHandle() override {}

    std::string folder;
    platform::UnixWindowChannel ownWindows;
    std::unique_ptr<InstanceSection> section;
    bool sectionRefused = false;
    bool ranMainWindow = false;
};

// A running main window of this user: answers a probe 1 and writes down what it gets.
class RunningWindow {
public:
    RunningWindow(const std::string& folder, std::uint32_t handle)
    {
        auto endpoint = platform::WindowEndpoint::create(windowTitleOfHandle(handle), folder);
        if (!endpoint)
            return;
        auto thread = platform::WindowThread::start(std::move(*endpoint), platform::fromOwnUserOrRoot([this](const platform::WindowMessage& m) {
            std::lock_guard lock(m_mutex);
            m_got.push_back(m.kind == platform::window_protocol::Kind::Command
                    ? "command " + std::to_string(m.parameter)
                    : "data \"" + std::string(m.data.begin(), m.data.end()) + "\"");
            m_changed.notify_all();
            return 1u;
        }, {}));
        if (thread)
            m_thread = std::move(*thread);
    }
    bool serving() const { return m_thread != nullptr; }
    // What it got once it got `count` messages (all it got so far after a minute).
    std::vector<std::string> got(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_got.size() >= count; });
        return m_got;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_got;
    std::unique_ptr<platform::WindowThread> m_thread;
};

} // namespace

TEST(InstanceHandOver, SameUsersSecondStartHandsOverAndEnds)
{
    RuntimeFolder runtime;
    const std::uint32_t handle = 0x00c0ffee;
    RunningWindow running(runtime.path, handle);
    ASSERT_TRUE(running.serving());
    {
        auto section = platform::SharedInstanceSection::openInFolder(runtime.path);
        ASSERT_TRUE(section) << section.error().text();
        (*section)->setWindowHandle(handle);
    }

    InstanceSteps second(runtime.path);
    EXPECT_EQ(runStartup(second, "-startschedule/data;/home"), StartOutcome::HandedOver);
    EXPECT_FALSE(second.ranMainWindow);
    EXPECT_EQ(second.section->commandLine(), "-startschedule/data;/home");
    EXPECT_EQ(running.got(3), (std::vector<std::string> { "data \"\"", "data \"front\"", "command 6019" }));
}

// The scan form's paths go whole in a data message of their own; the section gets only
// the switch, which no running window reads as another switch.
TEST(InstanceHandOver, ScanFormHandsOverItsPathsWhole)
{
    RuntimeFolder runtime;
    const std::uint32_t handle = 0x5ca11ed;
    RunningWindow running(runtime.path, handle);
    ASSERT_TRUE(running.serving());
    auto section = platform::SharedInstanceSection::openInFolder(runtime.path);
    ASSERT_TRUE(section) << section.error().text();
    (*section)->setWindowHandle(handle);
    platform::UnixWindowChannel own(runtime.path, {}, platform::EndpointOwner::ThisUser);

    // Longer than the section's 255 bytes, with blanks, ';' and a switch's name.
    const std::vector<std::string> paths = { "/data/a folder;x", "/data/-startschedule" + std::string(300, 'n') };
    auto message = encodeScanHandOver(paths);
    ASSERT_TRUE(message);
    ASSERT_EQ(runningWindowOf(**section, own), handle);
    EXPECT_TRUE(handOverScanTo(**section, own, handle, *message));
    EXPECT_EQ((*section)->commandLine(), "--scan");
    auto got = running.got(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "data \"\"");
    EXPECT_EQ(got[1], "data \"front\"");
    EXPECT_EQ(got[2], "data \"" + std::string(message->begin(), message->end()) + "\"");
    // A window that is gone takes nothing.
    EXPECT_FALSE(handOverScanTo(**section, own, 0x0dead, *message));
}

// Whatever nobody planted, root's start finds no running window of its own and does its
// own work; nobody's window is sent nothing.
TEST(InstanceHandOver, AnotherUsersHandleOrSectionNeverEndsTheStart)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root: nobody plants a window for root's start";
    const std::uint32_t fake = 0x0bad0bad;
    struct Case {
        const char* what;
        // Puts the fake handle where root's start looks.
        std::function<void(const std::string& runtime)> plant;
        bool sectionRefused;
    };
    const Case cases[] = {
        { "nobody's window in root's section", [&](const std::string& runtime) {
             auto section = platform::SharedInstanceSection::openInFolder(runtime);
             ASSERT_TRUE(section) << section.error().text();
             (*section)->setWindowHandle(fake);
         }, false },
        { "a section nobody made under root's name", [&](const std::string& runtime) {
             const std::string path = runtime + "/" + platform::SharedInstanceSection::nameFor(0);
             ASSERT_TRUE(test::runAsUnprivileged([&] {
                 FILE* f = std::fopen(path.c_str(), "w");
                 if (f == nullptr)
                     return false;
                 char bytes[InstanceSection::Size] = {};
                 std::memcpy(bytes, &fake, sizeof fake);
                 std::memcpy(bytes + 4, "-startschedule/root", 19);
                 const bool written = std::fwrite(bytes, sizeof bytes, 1, f) == 1;
                 return std::fclose(f) == 0 && written;
             }));
         }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeFolder runtime;
        test::UnprivilegedWindow theirs(runtime.path, windowTitleOfHandle(fake));
        ASSERT_TRUE(theirs.listening());
        c.plant(runtime.path);

        InstanceSteps start(runtime.path);
        EXPECT_EQ(runStartup(start, "-startschedule/root/private"), StartOutcome::Closed);
        EXPECT_TRUE(start.ranMainWindow);
        EXPECT_EQ(start.sectionRefused, c.sectionRefused);
        EXPECT_EQ(theirs.stop(), 0) << "nobody's window was sent something";
    }
}

// A handle whose window is gone, or whose title only a socket file is left under.
TEST(InstanceHandOver, StaleHandleIsNoRunningWindow)
{
    RuntimeFolder runtime;
    auto section = platform::SharedInstanceSection::openInFolder(runtime.path);
    ASSERT_TRUE(section) << section.error().text();
    platform::UnixWindowChannel own(runtime.path, {}, platform::EndpointOwner::ThisUser);
    EXPECT_EQ(runningWindowOf(**section, own), 0u);
    (*section)->setWindowHandle(0x1234);
    EXPECT_EQ(runningWindowOf(**section, own), 0u);
    {
        RunningWindow running(runtime.path, 0x1234);
        ASSERT_TRUE(running.serving());
        EXPECT_EQ(runningWindowOf(**section, own), 0x1234u);
    }
    EXPECT_EQ(runningWindowOf(**section, own), 0u);
    EXPECT_FALSE(handOverTo(**section, own, 0x1234, "-sigupdate", 6021u));
}

} // namespace vz

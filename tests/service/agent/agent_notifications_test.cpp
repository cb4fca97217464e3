// The agent's desktop notifications on a session bus of the test's own: the guard
// service's hub in this process (root, like the service), a notification server of the
// test's (and a tray host's watcher where asked) in a child process, and the agent
// program's tray offscreen as nobody in another, with that bus as its session bus.
#include "common/records/scan_log.h"
#include "common/records/scan_report.h"
#include "platform/agent/agent_socket_transport.h"
#include "platform/launcher/detached_launcher.h"
#include "service/agent/agent_tray.h"
#include "service/session/agent_hub.h"
#include "tests/service/agent/fake_desktop_servers.h"
#include "tests/service/agent/private_display.h"
#include "tests/service/agent/private_session_bus.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::agent {
namespace {

namespace ap = service::agent_protocol;
using Clock = std::chrono::steady_clock;

struct Notification {
    std::string id;
    std::string app;
    std::string summary;
    std::string body;
    std::string actions;
    std::string hints;
    std::string urgency;
};

std::vector<std::string> split(const std::string& line, char at)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, at))
        parts.push_back(part);
    return parts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class AgentNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vz::test::runningAsRoot())
            GTEST_SKIP() << "only root may own the agent window and become nobody";
        ::chmod(temp.path().c_str(), 0755);
        install = temp.mkdir("install") + "/";
        ::chmod(install.c_str(), 0755);
        ::chmod(temp.mkdir("install/Reports").c_str(), 0755);
        out = temp.mkdir("out");
        ::chmod(out.c_str(), 0777);
        // The windowed program: writes down how it was started.
        const std::string program = temp.write("install/vodazedad", "#!/bin/sh\necho \"$*\" >> " + out + "/started\n");
        ::chmod(program.c_str(), 0755);
        const std::string busFolder = temp.mkdir("bus");
        ::chmod(busFolder.c_str(), 0755);
        bus.emplace(busFolder);
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start (Debian package dbus-daemon)";
    }

    void TearDown() override
    {
        for (pid_t child : { agent, servers }) {
            if (child > 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        }
        if (commands >= 0)
            ::close(commands);
        display.reset();
    }

    void startServers(bool statusNotifierWatcher)
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(stdout);
        std::fflush(stderr);
        servers = ::fork();
        if (servers == 0) {
            ::close(fds[1]);
            vz::test::runFakeDesktopServers(bus->address(), log, fds[0], statusNotifierWatcher);
        }
        ::close(fds[0]);
        commands = fds[1];
        ASSERT_TRUE(waitUntil([&] { return contains(vz::test::readAll(log), "ready\n"); })) << "the test's desktop servers did not start";
    }

    // The agent program as vodazedad-agent runs it, in the session of nobody whose
    // session bus is the test's; offscreen, or on `display`.
    void startAgent(const std::string& display = {})
    {
        transport = std::move(*platform::SocketAgentTransport::create(runtime));
        hub.emplace(transport.get(), service::AgentHub::Handlers { {}, [&](std::uint32_t, service::AgentId, std::optional<std::uint32_t> code) {
            launchResults.push_back(code);
        } });
        std::fflush(stdout);
        std::fflush(stderr);
        agent = ::fork();
        if (agent == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::setgroups(0, nullptr) != 0 || ::setgid(vz::test::nobodyGid()) != 0 || ::setuid(vz::test::nobodyUid()) != 0)
                ::_exit(3);
            if (display.empty()) {
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            } else {
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                ::setenv("DISPLAY", display.c_str(), 1);
            }
            // Plain Qt, whatever the machine's desktop would choose.
            ::unsetenv("QT_QPA_PLATFORMTHEME");
            ::unsetenv("XDG_CURRENT_DESKTOP");
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
            int argc = 1;
            char name[] = "vodazedad-agent";
            char* argv[] = { name, nullptr };
            QApplication app(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
            platform::DetachedLauncher launcher;
            AgentTray tray(runtime, launcher, install);
            QTimer::singleShot(60'000, [] { QApplication::quit(); });
            QApplication::exec();
            ::_exit(0);
        }
        ASSERT_TRUE(waitUntil([&] { return (agentId = hub->agentFor(vz::test::nobodyUid())).has_value(); }));
    }

    // Serves the agents until `done`; false when it never came.
    bool waitUntil(const std::function<bool()>& done)
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            if (hub)
                hub->serve(std::chrono::milliseconds(20));
            else
                ::usleep(20'000);
            if (done())
                return true;
        }
        return false;
    }

    std::vector<Notification> notifications() const
    {
        std::vector<Notification> found;
        for (const std::string& line : split(vz::test::readAll(log), '\n')) {
            const std::vector<std::string> f = split(line, '\t');
            if (f.size() == 8 && f[0] == "notify")
                found.push_back(Notification { f[1], f[2], f[3], f[4], f[5], f[6], f[7] });
        }
        return found;
    }

    std::optional<Notification> waitForNotification(const std::string& inSummary)
    {
        std::optional<Notification> found;
        waitUntil([&] {
            for (const Notification& n : notifications()) {
                if (contains(n.summary, inSummary))
                    found = n;
            }
            return found.has_value();
        });
        return found;
    }

    vz::test::TempDir temp;
    std::string runtime = temp.path() + "/run";
    std::string log = temp.path() + "/desktop.log";
    std::string install;
    std::string out;
    std::optional<vz::test::PrivateSessionBus> bus;
    std::optional<vz::test::PrivateDisplay> display;
    pid_t servers = -1;
    pid_t agent = -1;
    int commands = -1;
    std::unique_ptr<platform::SocketAgentTransport> transport;
    std::optional<service::AgentHub> hub;
    std::optional<service::AgentId> agentId;
    std::vector<std::optional<std::uint32_t>> launchResults;
};

TEST_F(AgentNotificationsTest, DetectionsFailedUpdatesAndScanEndsReachTheDesktopAndOpenReportOpensTheLogs)
{
    startServers(false);
    startAgent();

    // The offscreen platform has no tray, like a desktop without one: said once.
    const auto noTray = waitForNotification("No system tray");
    ASSERT_TRUE(noTray) << vz::test::readAll(log);
    EXPECT_TRUE(contains(noTray->body, "Main Screen")) << noTray->body;

    // A detection: what, where, what was done, and "Open report". The server reads
    // markup, so the file's name reaches it escaped.
    const std::string path = "/home/ann/Downloads/<b>tools & more</b>/setup.exe";
    hub->tell({ *agentId }, ap::Detection { path, "Vz-Test.StandardFile", service::DetectionAction::Deleted });
    const auto detection = waitForNotification("Vz-Test.StandardFile");
    ASSERT_TRUE(detection) << vz::test::readAll(log);
    EXPECT_EQ(detection->app, "Vantrelo Vodazedad Guard");
    EXPECT_EQ(detection->summary, "Virus found: Vz-Test.StandardFile");
    EXPECT_TRUE(contains(detection->body, "/home/ann/Downloads/&lt;b&gt;tools &amp; more&lt;/b&gt;/setup.exe")) << detection->body;
    EXPECT_TRUE(contains(detection->body, "file deleted")) << detection->body;
    EXPECT_TRUE(contains(detection->actions, "open-report|Open report")) << detection->actions;
    EXPECT_TRUE(contains(detection->hints, "image-data")) << detection->hints;
    EXPECT_EQ(detection->urgency, "2") << "a detection is critical";

    // The person chooses "Open report": the windowed program on its infections view,
    // started as the agent's user. An action of a notification the agent never sent
    // starts nothing.
    const std::string invokeOther = "invoke 999 open-report\n";
    ASSERT_EQ(::write(commands, invokeOther.data(), invokeOther.size()), static_cast<ssize_t>(invokeOther.size()));
    const std::string invoke = "invoke " + detection->id + " open-report\n";
    ASSERT_EQ(::write(commands, invoke.data(), invoke.size()), static_cast<ssize_t>(invoke.size()));
    ASSERT_TRUE(waitUntil([&] { return contains(vz::test::readAll(out + "/started"), "\n"); }));
    ::usleep(300'000);
    EXPECT_EQ(vz::test::readAll(out + "/started"), "-infectionlogs\n");
    struct stat started {};
    ASSERT_EQ(::stat((out + "/started").c_str(), &started), 0);
    EXPECT_EQ(started.st_uid, vz::test::nobodyUid());

    // A failed update with its reason.
    hub->tell(hub->agents(), ap::UpdateFailed { "The update location /srv/updates cannot be read" });
    const auto update = waitForNotification("Signature update failed");
    ASSERT_TRUE(update) << vz::test::readAll(log);
    EXPECT_TRUE(contains(update->body, "/srv/updates cannot be read")) << update->body;
    EXPECT_EQ(update->actions, "");

    // A scheduled scan started in the session ends: its figures from the record it wrote.
    ASSERT_TRUE(hub->launch(*agentId, install + "vodazedad", "-startschedule /srv/data"));
    ASSERT_TRUE(waitUntil([&] { return !launchResults.empty(); }));
    EXPECT_EQ(launchResults[0], std::optional<std::uint32_t>(0));
    ASSERT_TRUE(waitUntil([&] { return contains(vz::test::readAll(out + "/started"), "-startschedule /srv/data\n"); }));
    const records::RecordLocation location(install);
    const LocalDateTime start { 2026, 12, 13, 17, 30, 0, 0 };
    auto report = records::createScanReport(location, start);
    ASSERT_TRUE(report);
    ASSERT_TRUE(records::appendReportRecord(*report, records::filesHandledRecord(321)));
    records::ScanSummary summary;
    summary.reportPath = *report;
    summary.start = start;
    summary.targets = { "/srv/data" };
    summary.infections = 1;
    ASSERT_TRUE(records::appendScanLogEntry(location, records::scanEntry(summary)));
    ::chmod(report->c_str(), 0644);
    ::chmod(location.scanLog().c_str(), 0644);
    const auto scan = waitForNotification("Scheduled scan finished");
    ASSERT_TRUE(scan) << vz::test::readAll(log);
    EXPECT_EQ(scan->body, "321 files scanned, 1 infections found");
    EXPECT_TRUE(contains(scan->actions, "open-report")) << "an infection found: the report is offered";

    EXPECT_EQ(notifications().size(), 4u) << "the no-tray notice was said more than once:\n" << vz::test::readAll(log);
}

// Where the desktop has a StatusNotifierItem host, Qt shows the agent's icon through
// it (registered with the host's watcher), and no "no tray" notice is given.
TEST_F(AgentNotificationsTest, AStatusNotifierHostGetsTheTrayIcon)
{
    // An X display without any XEmbed tray: the icon can only go to the host.
    display.emplace();
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start (Debian package xvfb)";
    startServers(true);
    startAgent(display->name());
    ASSERT_TRUE(waitUntil([&] { return contains(vz::test::readAll(log), "sni "); })) << vz::test::readAll(log);
    hub->tell({ *agentId }, ap::UpdateFailed { "marker" });
    ASSERT_TRUE(waitForNotification("Signature update failed"));
    for (const Notification& n : notifications())
        EXPECT_FALSE(contains(n.summary, "No system tray")) << "a tray was there";
}

} // namespace
} // namespace vz::agent

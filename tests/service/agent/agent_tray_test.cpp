// The agent program's tray, alert and launches over a real connection to the service's
// agent window: the hub in this process (root, like the service), the agent's widgets
// offscreen in a child process as nobody, where the test plays the person at the screen.
#include "platform/agent/agent_socket_transport.h"
#include "platform/launcher/detached_launcher.h"
#include "service/agent/agent_tray.h"
#include "service/session/agent_hub.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::agent {
namespace {

namespace ap = service::agent_protocol;
using Clock = std::chrono::steady_clock;

// The agent program as vodazedad-agent runs it, with a person who chooses Delete in
// every alert.
[[noreturn]] void runAgent(const std::string& runtime)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Drop the supplementary groups first, then the group, then the user: once setuid has given up
    // root, setgroups and setgid are no longer allowed. Exit status 3 marks a child that could not
    // become nobody.
    if (::setgroups(0, nullptr) != 0 || ::setgid(vz::test::nobodyGid()) != 0 || ::setuid(vz::test::nobodyUid()) != 0)
        ::_exit(3);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never the machine's session bus: no notification server here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vodazedad-test-bus", 1);
    // QApplication keeps references to argc and argv, so both must live as long as app does; this
    // frame never returns, so they do.
    int argc = 1;
    char name[] = "vodazedad-agent";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    // The agent has no main window, so without this the last alert closing would end the event
    // loop and the agent with it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::DetachedLauncher launcher;
    AgentTray tray(runtime, launcher, {});
    QTimer person;
    // The person at the screen: every 50 ms the timer looks for a visible alert that still stands
    // on its first choice, Block Access, picks Delete and presses OK. Once Delete is chosen the
    // alert no longer matches, so one alert is answered at most once.
    QObject::connect(&person, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = dynamic_cast<AlertDialog*>(widget);
            if (alert != nullptr && alert->isVisible() && alert->currentChoice() == service::AlertChoice::BlockAccess) {
                alert->choose(service::AlertChoice::Delete);
                alert->pressOk();
            }
        }
    });
    person.start(50);
    // An upper bound of 20 s so the child ends on its own even if the parent stops serving it; the
    // parent's own waits are 15 s per step.
    QTimer::singleShot(20'000, [] { QApplication::quit(); });
    QApplication::exec();
    ::_exit(0);
}

TEST(AgentTray, AnswersTheAlertAndStartsTheProgramOverARealConnection)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "only root may own the agent window";
    vz::test::TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    const std::string runtime = temp.path() + "/run";
    auto transport = platform::SocketAgentTransport::create(runtime);
    ASSERT_TRUE(transport) << transport.error().text();
    // Filled by the hub's second handler, one entry per finished launch: the launch id and a code,
    // which the check below expects to be the errno of the failed start.
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> launches;
    // The first handler answers every agent command with Done; only the launch handler matters to
    // this test.
    service::AgentHub hub(transport->get(),
        service::AgentHub::Handlers { [](service::AgentId, const service::AgentPeer&, std::uint32_t) { return ap::CommandOutcome::Done; },
            [&](std::uint32_t id, service::AgentId, std::optional<std::uint32_t> code) { launches.emplace_back(id, code); } });
    hub.setTrayState(ap::TrayState { true, false, false, true });

    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t agent = ::fork();
    if (agent == 0)
        runAgent(runtime);
    // Drives the hub in 20 ms slices until done() holds, and returns false after 15 s so an ASSERT
    // fails instead of the test hanging.
    auto serveUntil = [&](const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            hub.serve(std::chrono::milliseconds(20));
            if (done())
                return true;
        }
        return false;
    };
    std::optional<service::AgentId> id;
    // The agent counts as connected once the hub maps nobody's uid to an agent id; the hub's peer
    // must then be the forked child.
    ASSERT_TRUE(serveUntil([&] { return (id = hub.agentFor(vz::test::nobodyUid())).has_value(); }));
    EXPECT_EQ(hub.peer(*id)->pid, agent);

    // The alert opens on Block Access and the child's timer switches it to Delete, so Delete is
    // the only answer the hub should receive.
    const std::uint32_t alert = hub.startAlert(*id, service::AlertInputs { "/srv/in", "a.exe", "Vz-Test", false, 0 });
    ASSERT_TRUE(serveUntil([&] { return hub.alertAnswer(alert).has_value(); }));
    EXPECT_EQ(hub.alertAnswer(alert), service::AlertChoice::Delete);

    // The program does not exist, so the agent's launcher reports ENOENT against this launch id.
    const auto launch = hub.launch(*id, "/nonexistent/vodazedad", "-scheduler");
    ASSERT_TRUE(launch);
    ASSERT_TRUE(serveUntil([&] { return !launches.empty(); }));
    EXPECT_EQ(launches[0], std::make_pair(*launch, std::optional<std::uint32_t>(ENOENT)));

    ::kill(agent, SIGKILL);
    ::waitpid(agent, nullptr, 0);
    // After the child is killed and reaped, the hub must see its connection close within one serve
    // window.
    EXPECT_TRUE(serveUntil([&] { return !hub.connected(*id); }));
}

} // namespace
} // namespace vz::agent

// The guard survives the death of either of its processes: SIGKILL of the daemon or of
// the service while it guards, with the real programs in a private mount namespace.
// The recovery times are printed ("[ recovery ]"); the bounds only keep a loaded
// machine from failing the tests.
#include "common/service_command.h"
#include "platform/services/start_stop_daemon_service_manager.h"
#include "platform/window/unix_window_channel.h"
#include "tests/service/host/nobodys_agent.h"
#include "tests/service/host/service_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace vz::service::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPasses { 5000 };
// The goal is 5 s; the bound leaves room for a machine busy with other work.
constexpr milliseconds kBackWithin { 20'000 };
// A held open released by the daemon; an open set aside for an alert has no time-out
// at all, and an unanswered one ends after the driver's 10 s.
constexpr milliseconds kReleasedWithin { 10'000 };

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Opens `path` again and again until the guard refuses it; how long that took.
std::optional<long long> refusedWithin(const std::string& path, milliseconds limit)
{
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        ChildOpen probe(path);
        if (probe.result(kPasses) == EPERM)
            return msSince(start);
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

// Waits until command 10 tells `protecting` (the Main Screen's view).
bool statusBecomes(bool protecting, milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        platform::UnixWindowChannel channel;
        if (std::optional<GuardStatusWord> word = AskGuardStatus(channel); word && word->protecting() == protecting)
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// Waits until the last tray state the agent was shown ("state G A U P") has
// protecting `protecting`.
bool trayShows(const vz::test::SessionAgentChild& agent, bool protecting, milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::istringstream lines(agent.log());
        std::string last;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("state ", 0) == 0)
                last = line;
        }
        if (!last.empty() && last.back() == (protecting ? '1' : '0'))
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// The service installed as zuZozuz and started by the service manager, as on a
// machine; removed (stopped with its daemon) when the test ends, however it ends.
class InstalledService {
public:
    explicit InstalledService(ServiceWorld& world) : m_world(world) {}
    ~InstalledService()
    {
        m_world.runProgram("-remove");
        for (const char* name : { "zuZozuz", "QelAVMon" }) {
            if (m_world.running(name) && !m_world.endsWithin(name, kPasses))
                ::kill(m_world.pidOf(name), SIGKILL);
        }
    }
    bool start()
    {
        if (m_world.runProgram("-install") != "QelAvMON Service installed.\n")
            return false;
        platform::StartStopDaemonServiceManager services(
            platform::StartStopDaemonServiceManager::defaultDefinitionsFolder(), platform::StartStopDaemonServiceManager::defaultStateFolder());
        return services.start("zuZozuz").ok();
    }
    std::string log() const { return readText(std::string(std::getenv("VODAZEDAD_RUNTIME_DIR")) + "/services/zuZozuz.log"); }

private:
    ServiceWorld& m_world;
};

// The daemon killed: the service notices at once, says so (journal, command 10, tray),
// starts it again and links it; meanwhile, while it cannot come back, "not protected".
TEST(GuardSupervision, AKilledDaemonIsShownAsNotProtectedAndStartedAgain)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        // Every probe below is refused by its alert's answer.
        auto agent = startNobodysAgent(world, 1000);
        ASSERT_TRUE(trayShows(*agent, true, kPasses)) << agent->log() << world.serviceLog();
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        ASSERT_TRUE(refusedWithin(infected, kPasses)) << world.serviceLog();

        pid_t daemon = world.pidOf("QelAVMon");
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        const std::optional<long long> back = refusedWithin(infected, kBackWithin);
        ASSERT_TRUE(back) << world.serviceLog();
        std::printf("[ recovery ] QelAVMon killed: an infected open refused again after %lld ms\n", *back);
        EXPECT_NE(world.pidOf("QelAVMon"), daemon);
        EXPECT_NE(world.serviceLog().find("QelAVMon has gone away"), std::string::npos) << world.serviceLog();
        EXPECT_NE(world.serviceLog().find("QelAVMon is back"), std::string::npos) << world.serviceLog();
        EXPECT_TRUE(statusBecomes(true, kPasses));

        // A daemon that cannot come back: the service says so for as long as it lasts.
        const std::string program = world.app() + "QelAVMon";
        ASSERT_EQ(std::rename(program.c_str(), (program + ".away").c_str()), 0);
        daemon = world.pidOf("QelAVMon");
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        EXPECT_TRUE(statusBecomes(false, kBackWithin)) << world.serviceLog();
        EXPECT_TRUE(trayShows(*agent, false, kBackWithin)) << agent->log();
        {
            platform::UnixWindowChannel channel;
            const std::optional<GuardStatusWord> word = AskGuardStatus(channel);
            ASSERT_TRUE(word);
            EXPECT_TRUE(word->guardOn);
            EXPECT_TRUE(word->engineLoaded);
            EXPECT_FALSE(word->daemonLinked);
        }
        EXPECT_NE(world.serviceLog().find("QelAVMon did not come back yet"), std::string::npos) << world.serviceLog();

        ASSERT_EQ(std::rename((program + ".away").c_str(), program.c_str()), 0);
        EXPECT_TRUE(refusedWithin(infected, kBackWithin)) << world.serviceLog();
        EXPECT_TRUE(statusBecomes(true, kPasses));
        EXPECT_TRUE(trayShows(*agent, true, kPasses)) << agent->log();
        agent.reset();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
        EXPECT_TRUE(world.endsWithin("QelAVMon", kPasses)) << "the daemon outlived its service";
    });
}

// The daemon killed while an alert waits for the person: the service links a new one at
// once instead of after the alert (the alert's own open went with the old daemon).
TEST(GuardSupervision, ADaemonKilledDuringAnAlertIsLinkedAgainWithoutWaitingForIt)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        auto agent = startNobodysAgent(world, 0); // answers no alert
        ASSERT_TRUE(trayShows(*agent, true, kPasses)) << agent->log() << world.serviceLog();
        const std::string alerting = writeFile(world.files() + "y.exe", kTestVirus);
        ChildOpen held(openAs(alerting, vz::test::nobodyUid(), vz::test::nobodyGid()));
        ASSERT_TRUE(agent->waitFor("alert ", kPasses)) << agent->log() << world.serviceLog();

        const pid_t daemon = world.pidOf("QelAVMon");
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        EXPECT_TRUE(refusedWithin(infected, kBackWithin)) << "the guard waited for the alert\n" << world.serviceLog();
        EXPECT_NE(world.serviceLog().find("QelAVMon is back"), std::string::npos) << world.serviceLog();
        agent.reset();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The service killed while an alert holds an open: the open was found infected and
// the person's choice cannot come any more, so the daemon refuses it at once and starts
// the service again, which guards as before. Meanwhile no service answers command 10
// and the tray has lost it.
TEST(GuardSupervision, AKilledServiceRefusesTheOpenItsAlertHeldAndIsStartedAgain)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        InstalledService installed(world);
        ASSERT_TRUE(installed.start());
        ASSERT_TRUE(refusedWithin(writeFile(world.files() + "x.exe", kTestVirus), kBackWithin)) << installed.log();
        auto agent = startNobodysAgent(world, 0);
        ASSERT_TRUE(trayShows(*agent, true, kPasses)) << agent->log() << installed.log();

        // The agent's own user opens the file: the alert is theirs to see.
        const std::string alerting = writeFile(world.files() + "y.exe", kTestVirus);
        ChildOpen held(openAs(alerting, vz::test::nobodyUid(), vz::test::nobodyGid()));
        ASSERT_TRUE(agent->waitFor("alert ", kPasses)) << agent->log() << installed.log();
        EXPECT_FALSE(held.result(milliseconds(300)));

        const pid_t service = world.pidOf("zuZozuz");
        const pid_t daemon = world.pidOf("QelAVMon");
        ASSERT_GT(service, 0);
        const auto killed = Clock::now();
        ASSERT_EQ(::kill(service, SIGKILL), 0);
        EXPECT_EQ(held.result(kReleasedWithin), EPERM) << "the open found infected passed when its service died";
        const long long released = msSince(killed);
        EXPECT_TRUE(agent->waitFor("lost", kPasses)) << agent->log();
        // Without an agent, the next alerts get Block Access at once.
        agent.reset();

        // A new file: the one refused before is refused by the driver's own memory.
        const std::string runtime = std::getenv("VODAZEDAD_RUNTIME_DIR");
        const std::optional<long long> back = refusedWithin(writeFile(world.files() + "z.exe", kTestVirus), kBackWithin);
        ASSERT_TRUE(back) << installed.log() << readText(runtime + "/services/QelAVMon.log");
        std::printf("[ recovery ] QelAVSrv killed during an alert: the held open refused after %lld ms, an infected open "
                    "refused again after %lld ms\n",
            released, msSince(killed));
        EXPECT_NE(world.pidOf("zuZozuz"), service);
        EXPECT_EQ(world.pidOf("QelAVMon"), daemon) << "the daemon stays and serves the new service";
        const std::string daemonLog = readText(runtime + "/services/QelAVMon.log");
        EXPECT_NE(daemonLog.find("the service zuZozuz is started again"), std::string::npos) << daemonLog;
        EXPECT_TRUE(statusBecomes(true, kPasses));
    });
}

// A new file of nobody's holding `content`, opened by nobody: the open's errno (0: it
// passed), nothing while it still waits after `limit`.
std::optional<int> nobodyOpensNew(ServiceWorld& world, const std::string& name, const std::string& content, milliseconds limit)
{
    const std::string path = writeFile(world.files() + name, content);
    if (::chown(path.c_str(), vz::test::nobodyUid(), vz::test::nobodyGid()) != 0)
        ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
    ChildOpen open(openAs(path, vz::test::nobodyUid(), vz::test::nobodyGid()));
    return open.result(limit);
}

// What a plain user's loop of opens of new infected files met while one of the
// guard's processes was killed and started again.
struct KillOutcome {
    int refused = 0;
    int passed = 0;
    int unfinished = 0;
    // From the kill to the refusal of the first open begun after it.
    long long resumedAfter = -1;
};

// Opens new infected files of nobody's as nobody, one after another; kills `victim`
// (the process named by the pid `victim` gives) once 5 were refused, and goes on until
// 5 opens begun after the kill were refused.
KillOutcome infectedOpensAcrossAKill(ServiceWorld& world, const std::function<pid_t()>& victim)
{
    std::atomic<bool> stop { false };
    std::atomic<int> passed { 0 };
    std::atomic<int> refused { 0 };
    std::atomic<int> refusedSinceKill { 0 };
    std::atomic<int> unfinished { 0 };
    // Milliseconds since `start`; -1 until the kill.
    const auto start = Clock::now();
    std::atomic<long long> killedAt { -1 };
    std::atomic<long long> firstRefusedSinceKill { -1 };
    std::thread opener([&] {
        for (int i = 0; !stop.load(); ++i) {
            // A plain user's file: one only root can change passes while the guard's
            // process is away.
            const std::string path = writeFile(world.files() + "loop" + std::to_string(i) + ".exe", kTestVirus);
            if (::chown(path.c_str(), vz::test::nobodyUid(), vz::test::nobodyGid()) != 0)
                ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
            const long long killed = killedAt.load();
            ChildOpen probe(openAs(path, vz::test::nobodyUid(), vz::test::nobodyGid()));
            const std::optional<int> result = probe.result(kBackWithin);
            if (!result)
                ++unfinished;
            else if (*result == 0)
                ++passed;
            else if (*result == EPERM) {
                ++refused;
                // An open begun after the kill, refused: the guard is back.
                if (killed >= 0 && refusedSinceKill.fetch_add(1) == 0)
                    firstRefusedSinceKill.store(msSince(start) - killed);
            }
            ::unlink(path.c_str());
        }
    });
    const auto waitUntil = [](const std::function<bool()>& done, milliseconds limit) {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(milliseconds(10))) {
            if (done())
                return true;
        }
        return done();
    };
    EXPECT_TRUE(waitUntil([&] { return refused.load() >= 5; }, kBackWithin));
    const pid_t killed = victim();
    EXPECT_GT(killed, 0);
    if (killed > 0) {
        EXPECT_EQ(::kill(killed, SIGKILL), 0);
        killedAt.store(msSince(start));
        EXPECT_TRUE(waitUntil([&] { return refusedSinceKill.load() >= 5; }, kBackWithin));
    }
    stop.store(true);
    opener.join();
    return KillOutcome { refused.load(), passed.load(), unfinished.load(), firstRefusedSinceKill.load() };
}

// A plain user opens new infected files one after another while the service is
// killed: the opens made while it is away wait for the one started again and are
// refused by it; none passes.
TEST(GuardSupervision, NoInfectedOpenPassesWhileAKilledServiceIsStartedAgain)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        InstalledService installed(world);
        ASSERT_TRUE(installed.start());
        ASSERT_TRUE(refusedWithin(writeFile(world.files() + "first.exe", kTestVirus), kBackWithin)) << installed.log();
        const pid_t service = world.pidOf("zuZozuz");
        const KillOutcome outcome = infectedOpensAcrossAKill(world, [&] { return service; });
        EXPECT_EQ(outcome.passed, 0) << "infected opens that passed while the service was away";
        EXPECT_EQ(outcome.unfinished, 0);
        EXPECT_NE(world.pidOf("zuZozuz"), service);
        std::printf("[ recovery ] QelAVSrv killed in a loop of infected opens: %d refused, %d passed; refusals resumed %lld ms "
                    "after the kill\n",
            outcome.refused, outcome.passed, outcome.resumedAfter);
        const std::string daemonLog = readText(std::string(std::getenv("VODAZEDAD_RUNTIME_DIR")) + "/services/QelAVMon.log");
        EXPECT_NE(daemonLog.find("watched opens wait for it"), std::string::npos) << daemonLog;
        EXPECT_NE(daemonLog.find("the client is back"), std::string::npos) << daemonLog;
        // The new service took over the engine the killed one left, definitions loaded.
        EXPECT_NE(installed.log().find("is taken over with its definitions"), std::string::npos) << installed.log();
        EXPECT_EQ(installed.log().find("no guard service took the server over"), std::string::npos) << installed.log();
    });
}

// The same with the daemon killed: its watch outlives it in the service's hands, which
// answers the opens meanwhile and hands the watch to the daemon started again; none
// passes.
TEST(GuardSupervision, NoInfectedOpenPassesWhileAKilledDaemonIsStartedAgain)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        ASSERT_TRUE(refusedWithin(writeFile(world.files() + "first.exe", kTestVirus), kBackWithin)) << world.serviceLog();
        const pid_t daemon = world.pidOf("QelAVMon");
        const KillOutcome outcome = infectedOpensAcrossAKill(world, [&] { return daemon; });
        EXPECT_EQ(outcome.passed, 0) << "infected opens that passed while the daemon was away\n" << world.serviceLog();
        EXPECT_EQ(outcome.unfinished, 0);
        // Refused by the service meanwhile; then the daemon started again takes the watch.
        for (const auto deadline = Clock::now() + kBackWithin;
             Clock::now() < deadline && world.serviceLog().find("QelAVMon is back") == std::string::npos;)
            std::this_thread::sleep_for(milliseconds(20));
        EXPECT_NE(world.pidOf("QelAVMon"), daemon);
        std::printf("[ recovery ] QelAVMon killed in a loop of infected opens: %d refused, %d passed; refusals resumed %lld ms "
                    "after the kill\n",
            outcome.refused, outcome.passed, outcome.resumedAfter);
        EXPECT_NE(world.serviceLog().find("the daemon took over the watch kept while it was away"), std::string::npos) << world.serviceLog();
        EXPECT_EQ(nobodyOpensNew(world, "after.exe", kTestVirus, kBackWithin), EPERM) << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// A daemon that cannot come back: the kept watch is let go after the hold time-out, so
// nothing on the machine waits for good; the opens pass unexamined from then on, as
// they did before the watch was kept.
TEST(GuardSupervision, AWatchNoDaemonTakesIsLetGoAfterTheHoldTimeOut)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        ASSERT_TRUE(refusedWithin(writeFile(world.files() + "first.exe", kTestVirus), kBackWithin)) << world.serviceLog();
        const std::string program = world.app() + "QelAVMon";
        ASSERT_EQ(std::rename(program.c_str(), (program + ".away").c_str()), 0);
        const auto killed = Clock::now();
        ASSERT_EQ(::kill(world.pidOf("QelAVMon"), SIGKILL), 0);
        // Tested by the service meanwhile, and let through.
        EXPECT_EQ(nobodyOpensNew(world, "notes.txt", "clean", kPasses), 0) << world.serviceLog();
        for (const auto deadline = Clock::now() + kBackWithin;
             Clock::now() < deadline && world.serviceLog().find("no daemon took the kept watch over in time") == std::string::npos;)
            std::this_thread::sleep_for(milliseconds(50));
        const long long letGo = msSince(killed);
        EXPECT_GE(letGo, 9'000) << "let go before the hold time-out";
        EXPECT_LT(letGo, 15'000) << world.serviceLog();
        EXPECT_EQ(nobodyOpensNew(world, "y.exe", kTestVirus, kPasses), 0) << "nothing waits once the watch is let go";
        std::printf("[ recovery ] QelAVMon killed and kept from coming back: its watch let go after %lld ms\n", letGo);
        ASSERT_EQ(std::rename((program + ".away").c_str(), program.c_str()), 0);
        EXPECT_TRUE(refusedWithin(writeFile(world.files() + "z.exe", kTestVirus), kBackWithin)) << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The processes running `program` now.
std::vector<pid_t> processesOf(const std::string& program)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path() / "exe", failed) == program)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// The shared engine stopped (SIGSTOP) or ended (SIGTERM) while it serves: the service
// replaces it within its next look (every 2 s), and the guard refuses as before.
TEST(GuardSupervision, AStoppedOrEndedSharedEngineIsReplaced)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        const std::string engine = world.app() + "vodazedad-engine";
        for (const int signal : { SIGSTOP, SIGTERM }) {
            SCOPED_TRACE(strsignal(signal));
            const std::vector<pid_t> before = processesOf(engine);
            ASSERT_EQ(before.size(), 1u) << world.serviceLog();
            ASSERT_EQ(::kill(before.front(), signal), 0);
            std::vector<pid_t> after;
            for (const auto deadline = Clock::now() + kBackWithin; Clock::now() < deadline; std::this_thread::sleep_for(milliseconds(50))) {
                after = processesOf(engine);
                if (after.size() == 1 && after.front() != before.front())
                    break;
            }
            ASSERT_EQ(after.size(), 1u) << world.serviceLog();
            EXPECT_NE(after.front(), before.front()) << world.serviceLog();
            EXPECT_EQ(nobodyOpensNew(world, "x" + std::to_string(signal) + ".exe", kTestVirus, kBackWithin), EPERM) << world.serviceLog();
        }
        EXPECT_NE(world.serviceLog().find("the shared engine is not running; it is started again"), std::string::npos) << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}


// A service started by hand (not installed, so no service manager knows it) and killed
// is started again by the daemon as it was started: same program, arguments,
// environment and log. The opens made meanwhile wait for it.
TEST(GuardSupervision, AServiceStartedByHandIsStartedAgainAsItWas)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        ASSERT_TRUE(refusedWithin(writeFile(world.files() + "x.exe", kTestVirus), kBackWithin)) << world.serviceLog();
        const std::string program = world.app() + "QelAVSrv";
        const std::vector<pid_t> before = processesOf(program);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
        EXPECT_TRUE(world.waitForExit(kPasses));

        // A plain user's new infected file, opened while the service is away.
        EXPECT_EQ(nobodyOpensNew(world, "y.exe", kTestVirus, kBackWithin), EPERM) << world.serviceLog();
        const std::vector<pid_t> after = processesOf(program);
        ASSERT_EQ(after.size(), 1u) << world.serviceLog();
        EXPECT_NE(after.front(), before.front());
        const std::string daemonLog = readText(std::string(std::getenv("VODAZEDAD_RUNTIME_DIR")) + "/services/QelAVMon.log");
        EXPECT_NE(daemonLog.find("started by hand, is started again as it was"), std::string::npos) << daemonLog;
        // Its log is the first one's.
        const std::string log = world.serviceLog();
        EXPECT_NE(log.find("QelAVSrv: guarding"), log.rfind("QelAVSrv: guarding")) << log;

        // Not this test's child: stopped here, with the daemon it stops.
        ASSERT_EQ(::kill(after.front(), SIGTERM), 0);
        for (int i = 0; i < 250 && ::kill(after.front(), 0) == 0; ++i)
            std::this_thread::sleep_for(milliseconds(20));
        EXPECT_NE(::kill(after.front(), 0), 0) << "the service started again did not stop";
        EXPECT_TRUE(world.endsWithin("QelAVMon", kPasses));
    });
}

} // namespace
} // namespace vz::service::test

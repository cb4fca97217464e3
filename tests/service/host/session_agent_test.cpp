// The guard with a session agent of a plain user: the real QelAVSrv with its daemon in a
// private mount namespace, and an agent (the agent's logic and connection, in a child
// process as nobody) that answers as the test tells it.
#include "common/registry.h"
#include "common/schedule/schedule_format.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "common/service_command.h"
#include "common/text.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_endpoint.h"
#include "service/session/agent_hub.h"
#include "service/session/agent_protocol.h"
#include "tests/service/host/service_world.h"
#include "tests/support/datagram_listener.h"
#include "tests/support/private_mount.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <sys/stat.h>

namespace vz::service::test {
namespace {

namespace ap = agent_protocol;
using vz::test::AgentScript;
using vz::test::SessionAgentChild;

constexpr std::chrono::milliseconds kSoon { 10'000 };

void openToOthers(std::filesystem::path folder)
{
    for (; folder != "/tmp" && folder.has_parent_path() && folder != "/"; folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
}

std::string runtimeFolder()
{
    return std::getenv("VODAZEDAD_RUNTIME_DIR");
}

AgentScript plainUser(const ServiceWorld& world, const std::string& name, std::vector<AlertChoice> answers = {})
{
    AgentScript script;
    script.runtimeFolder = runtimeFolder();
    script.log = world.files() + name + ".log";
    script.uid = vz::test::nobodyUid();
    script.gid = vz::test::nobodyGid();
    script.groups = { vz::test::nobodyGid(), 4242 };
    script.answers = std::move(answers);
    script.environment = { { "DISPLAY", ":77" }, { "WAYLAND_DISPLAY", "wayland-7" }, { "XAUTHORITY", "/tmp/.Xauthority-test" },
        { "XDG_RUNTIME_DIR", "/run/user/65534" }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus" } };
    return script;
}

// The world's files are the plain user's to reach and write.
void prepare(ServiceWorld& world)
{
    openToOthers(runtimeFolder());
    openToOthers(world.files());
    ::chmod(world.files().c_str(), 01777);
}

// A stand-in for the windowed program: it writes down who it runs as, in which
// session environment, and with which arguments.
std::string standInProgram(ServiceWorld& world)
{
    const std::string record = world.files() + "started.txt";
    writeFile(world.app() + "vodazedad",
        "#!/bin/sh\n"
        "{ echo \"uid=$(id -u) gid=$(id -g) groups=$(id -G)\"\n"
        "  for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS; do eval echo \"$v=\\${$v}\"; done\n"
        "  echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo end; } >> '" + record + "'\n",
        0755);
    openToOthers(world.app());
    return record;
}

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        if (readText(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(SessionAgent, TheAlertIsAnsweredInTheSessionAndTheChoiceCarriedOut)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        // The machine's journal, a socket of the test's own.
        vz::test::DatagramListener journal(root + "/journal.socket");
        ASSERT_TRUE(journal.bound);
        vz::test::ScopedEnv journalSocket("VODAZEDAD_JOURNAL_SOCKET", root + "/journal.socket");
        ASSERT_TRUE(world.startService());
        prepare(world);

        // Root's own agent is refused: a session's agent is its user's.
        AgentScript rootsScript = plainUser(world, "root-agent");
        rootsScript.asRoot = true;
        SessionAgentChild rootsAgent(rootsScript);
        EXPECT_TRUE(rootsAgent.waitFor("lost", kSoon)) << rootsAgent.log();
        EXPECT_NE(world.serviceLog().find("refused a session agent of root"), std::string::npos);

        SessionAgentChild agent(plainUser(world, "agent", { AlertChoice::BlockAccess, AlertChoice::Delete, AlertChoice::Delete }));
        ASSERT_TRUE(agent.waitFor("state 1 0 ", kSoon)) << agent.log() << world.serviceLog();

        // The agent's user opens the files: the alerts are theirs to see.
        // Block Access: the open is refused, the file stays.
        const std::string blocked = writeFile(world.files() + "x.exe", kTestVirus);
        ChildOpen refused(openAs(blocked, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_EQ(refused.result(kSoon), EPERM) << agent.log() << world.serviceLog();
        EXPECT_TRUE(agent.waitFor("alert " + world.files().substr(0, world.files().size() - 1) + " x.exe Vz-Test", kSoon)) << agent.log();
        EXPECT_TRUE(agent.waitFor("answered 2", kSoon));
        EXPECT_TRUE(std::filesystem::exists(blocked));
        EXPECT_NE(world.serviceLog().find("alert answered Block Access in the session of uid " + std::to_string(vz::test::nobodyUid())),
            std::string::npos) << world.serviceLog();
        // The tray showed the alert while it was open, and the guard on again after.
        EXPECT_TRUE(agent.waitFor("state 1 1 ", kSoon)) << agent.log();
        // The desktop hears what was found where and what was done.
        EXPECT_TRUE(agent.waitFor("notice Virus found: Vz-Test", kSoon)) << agent.log();
        EXPECT_TRUE(agent.waitFor("| File: " + blocked + "/Action: access denied", kSoon)) << agent.log();
        // ...and so does the journal, with the fields log collectors read.
        std::string logged;
        for (auto datagram = journal.receive(10'000); datagram && logged.empty(); datagram = journal.receive(10'000))
            if (datagram->find("VODAZEDAD_PATH=" + blocked + "\n") != std::string::npos)
                logged = *datagram;
        EXPECT_NE(logged.find("PRIORITY=4\n"), std::string::npos) << logged;
        EXPECT_NE(logged.find("SYSLOG_IDENTIFIER=QelAVSrv\n"), std::string::npos) << logged;
        EXPECT_NE(logged.find("VODAZEDAD_VIRUS=Vz-Test"), std::string::npos) << logged;
        EXPECT_NE(logged.find("VODAZEDAD_ACTION=denied\n"), std::string::npos) << logged;
        EXPECT_NE(logged.find("VODAZEDAD_USER=" + std::to_string(vz::test::nobodyUid()) + "\n"), std::string::npos) << logged;

        // Delete of the user's own file: refused and gone.
        const std::string deleted = writeFile(world.files() + "y.exe", kTestVirus);
        ASSERT_EQ(::chown(deleted.c_str(), vz::test::nobodyUid(), vz::test::nobodyGid()), 0);
        ChildOpen refusedToo(openAs(deleted, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_EQ(refusedToo.result(kSoon), EPERM) << agent.log() << world.serviceLog();
        EXPECT_TRUE(agent.waitFor("answered 0", kSoon));
        // The open is refused first, then the file goes.
        const auto deadline = std::chrono::steady_clock::now() + kSoon;
        while (std::filesystem::exists(deleted) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(std::filesystem::exists(deleted)) << "Delete left the file";
        EXPECT_TRUE(agent.waitFor("| File: " + deleted + "/Action: file deleted", kSoon)) << agent.log() << world.serviceLog();
        EXPECT_EQ(world.countLines("viridx.dat", blocked), 1);
        EXPECT_EQ(world.countLines("viridx.dat", deleted), 1);

        // A plain user may not have another user's file deleted: Block Access stands.
        const std::string rootsFile = writeFile(world.files() + "w.exe", kTestVirus);
        ChildOpen opensRootsFile(openAs(rootsFile, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_EQ(opensRootsFile.result(kSoon), EPERM) << agent.log() << world.serviceLog();
        EXPECT_TRUE(agent.waitFor("answered 0", kSoon));
        EXPECT_TRUE(std::filesystem::exists(rootsFile)) << "a plain user's choice deleted root's file";
        const auto refusedChoice = std::chrono::steady_clock::now() + kSoon;
        while (world.serviceLog().find("may not choose Delete") == std::string::npos && std::chrono::steady_clock::now() < refusedChoice)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(world.serviceLog().find("may not choose Delete"), std::string::npos) << world.serviceLog();

        // An agent that goes away while its alert is open: Block Access stands.
        const std::string third = writeFile(world.files() + "z.exe", kTestVirus);
        ChildOpen waiting(openAs(third, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_TRUE(agent.waitFor("alert " + world.files().substr(0, world.files().size() - 1) + " z.exe", kSoon)) << agent.log();
        agent.kill();
        EXPECT_EQ(waiting.result(kSoon), EPERM) << world.serviceLog();
        EXPECT_TRUE(std::filesystem::exists(third));
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

TEST(SessionAgent, TheTrayStartsTheWindowedProgramAsTheAgentsUserAndRefusesAPlainUsersSwitch)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        prepare(world);
        const std::string started = standInProgram(world);
        SessionAgentChild agent(plainUser(world, "agent", { AlertChoice::BlockAccess }));
        ASSERT_TRUE(agent.waitFor("state 1 0 ", kSoon)) << agent.log() << world.serviceLog();

        agent.sendTrayCommand(ap::MenuOpenMainProgram);
        ASSERT_TRUE(waitForText(started, "end", kSoon)) << agent.log() << world.serviceLog();
        const std::string nobody = std::to_string(vz::test::nobodyUid());
        const std::string group = std::to_string(vz::test::nobodyGid());
        const std::string first = readText(started);
        EXPECT_NE(first.find("uid=" + nobody + " gid=" + group + " groups=" + group + " 4242\n"), std::string::npos) << first;
        for (const char* variable : { "DISPLAY=:77\n", "WAYLAND_DISPLAY=wayland-7\n", "XAUTHORITY=/tmp/.Xauthority-test\n",
                 "XDG_RUNTIME_DIR=/run/user/65534\n", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus\n" })
            EXPECT_NE(first.find(variable), std::string::npos) << variable << first;
        EXPECT_NE(first.find("argc=0\n"), std::string::npos) << first;

        agent.sendTrayCommand(ap::MenuConfigureTaskplanner);
        EXPECT_TRUE(waitForText(started, "argc=1\narg=-scheduler\nend", kSoon)) << readText(started);

        // A plain user's switch is refused, and the tray is told so; the guard stays on,
        // as it did through the starts.
        agent.sendTrayCommand(ap::MenuGuard);
        EXPECT_TRUE(agent.waitFor("outcome 40007 1", kSoon)) << agent.log();
        agent.sendTrayCommand(ap::MenuQuit);
        EXPECT_TRUE(agent.waitFor("outcome 40002 1", kSoon)) << agent.log();
        EXPECT_NE(world.serviceLog().find("refused tray command 40007 from uid " + nobody), std::string::npos);

        // A start that fails is told in the session.
        ::chmod((world.app() + "vodazedad").c_str(), 0644);
        agent.sendTrayCommand(ap::MenuOpenMainProgram);
        EXPECT_TRUE(agent.waitFor("message Error Creating Process! | TEST", kSoon)) << agent.log() << world.serviceLog();
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        ChildOpen refused(infected);
        EXPECT_EQ(refused.result(kSoon), EPERM) << "the guard was off after the starts\n" << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The installation's administrators' group exists only in this test's mount namespace:
// a copy of /etc/group with it is mounted over the machine's. The copy lives on a small
// file system of its own: the guard marks no file system with a mount outside its roots.
void makeAdministratorsGroup(const std::string& root, gid_t gid)
{
    const std::string folder = root + "/admin-group";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mount("vz-group", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0) << std::strerror(errno);
    const std::string copy = folder + "/group";
    writeFile(copy, readText("/etc/group") + "vodazedad:x:" + std::to_string(gid) + ":\n", 0644);
    ASSERT_EQ(::mount(copy.c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

std::optional<std::string> machineString(std::string_view key, std::string_view name)
{
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    auto opened = registry ? registry->openKey(Hive::LocalMachine, key, KeyAccess::Read) : Result<std::unique_ptr<RegistryKey>>(Error::withText("registry", "closed"));
    if (!opened)
        return std::nullopt;
    auto value = (*opened)->query(name);
    if (!value || value->type != RegType::String)
        return std::nullopt;
    return value->text;
}

// A member of the administrators' group switches the guard and the automatic updates
// from the tray; the windowed program's window hears of each, and Quit ends the service.
TEST(SessionAgent, AnAdministratorsTraySwitchesTheGuardAndTheUpdatesAndQuits)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        makeAdministratorsGroup(root, 4242);
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        prepare(world);
        // The windowed program's window, told to the service with command 4.
        auto notices = platform::WindowEndpoint::create("vodazedad-test-main", runtimeFolder());
        ASSERT_TRUE(notices);
        EXPECT_EQ(vz::test::runAsUnprivileged([] {
            platform::UnixWindowChannel channel;
            return SendServiceCommand(channel, service_command::NotifyWindow, "vodazedad-test-main") == 0;
        }), true);
        std::vector<std::uint32_t> heard;
        auto listen = [&](std::size_t count) {
            const auto until = std::chrono::steady_clock::now() + kSoon;
            while (heard.size() < count && std::chrono::steady_clock::now() < until) {
                auto served = notices->serveOne([&](const platform::WindowMessage& m) {
                    if (m.kind == platform::window_protocol::Kind::Command)
                        heard.push_back(m.parameter);
                    return 0u;
                }, platform::WaitMode::NoWait);
                if (served && *served == platform::ServeOutcome::NothingWaiting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return heard.size() >= count;
        };

        SessionAgentChild agent(plainUser(world, "admin", { AlertChoice::BlockAccess }));
        // The service's first start wrote the default schedule: automatic updates on; the
        // guard is on and really protects.
        ASSERT_TRUE(agent.waitFor("state 1 0 1 1", kSoon)) << agent.log() << world.serviceLog();
        const std::string written = machineString(settings::SchedulerKey, "flags1").value_or("");
        ASSERT_EQ(written.substr(0, 1), "1") << written;

        agent.sendTrayCommand(ap::MenuGuard);
        EXPECT_TRUE(agent.waitFor("outcome 40007 0", kSoon)) << agent.log() << world.serviceLog();
        EXPECT_TRUE(agent.waitForLast("state", "state 0 0 1 0", kSoon)) << agent.log();
        EXPECT_EQ(machineString(settings::MachineKey, settings::GuardActive), "0");
        ASSERT_TRUE(listen(1)) << world.serviceLog();
        EXPECT_EQ(heard[0], 1175u);
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        ChildOpen passes(infected);
        EXPECT_EQ(passes.result(kSoon), 0) << "the guard was still on";

        // Updates off and on again: only the first character of the stored entry moves.
        agent.sendTrayCommand(ap::MenuAutomaticUpdates);
        EXPECT_TRUE(agent.waitForLast("state", "state 0 0 0 0", kSoon)) << agent.log() << world.serviceLog();
        EXPECT_EQ(machineString(settings::SchedulerKey, "flags1"), "0" + written.substr(1));
        ASSERT_TRUE(listen(2));
        EXPECT_EQ(heard[1], 1176u);
        agent.sendTrayCommand(ap::MenuAutomaticUpdates);
        EXPECT_TRUE(agent.waitForLast("state", "state 0 0 1 0", kSoon)) << agent.log();
        EXPECT_EQ(machineString(settings::SchedulerKey, "flags1"), written);

        agent.sendTrayCommand(ap::MenuGuard);
        EXPECT_TRUE(agent.waitForLast("state", "state 1 0 1 1", kSoon)) << agent.log();
        EXPECT_EQ(machineString(settings::MachineKey, settings::GuardActive), "1");
        const std::string second = writeFile(world.files() + "y.exe", kTestVirus);
        ChildOpen refused(second);
        EXPECT_EQ(refused.result(kSoon), EPERM) << "the guard did not come back on\n" << world.serviceLog();

        agent.sendTrayCommand(ap::MenuQuit);
        EXPECT_EQ(world.waitForExit(std::chrono::seconds(15)), 0) << "Quit from the tray did not end the service\n" << world.serviceLog();
    });
}

// How many lines of the agent's log begin with `prefix`.
std::size_t linesOf(const SessionAgentChild& agent, const std::string& prefix)
{
    std::istringstream lines(agent.log());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

bool waitForLines(const SessionAgentChild& agent, const std::string& prefix, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + kSoon;
    while (linesOf(agent, prefix) < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return linesOf(agent, prefix) >= count;
}

bool waitForServiceLog(const ServiceWorld& world, const std::string& text, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (world.serviceLog().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return world.serviceLog().find(text) != std::string::npos;
}

// An open by root (the test) of a new infected file; no agent of an administrator is
// connected, so the guard's answer comes at once.
int rootOpensInfected(ServiceWorld& world, const std::string& name)
{
    ChildOpen open(writeFile(world.files() + name, kTestVirus));
    return open.result(kSoon).value_or(-1);
}

// Agents of a plain user that ask for starts of the windowed program, in turn and
// again, and never report them: the guard stays on for everyone all along, also after
// an agent went and came back and after the starts were given up.
TEST(SessionAgent, StartsAskedForByAgentsThatNeverReportLeaveTheGuardOn)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        prepare(world);
        int opened = 0;
        for (std::size_t count : { std::size_t { 2 }, std::size_t { 10 } }) {
            SCOPED_TRACE(std::to_string(count) + " agents");
            std::vector<std::unique_ptr<SessionAgentChild>> agents;
            for (std::size_t i = 0; i < count; ++i) {
                AgentScript script = plainUser(world, "quiet-" + std::to_string(count) + "-" + std::to_string(i));
                script.reportsLaunches = false;
                agents.push_back(std::make_unique<SessionAgentChild>(script));
                // One after another, so that the agents beyond the bound of one user's
                // are the last ones.
                const auto until = std::chrono::steady_clock::now() + kSoon;
                while (linesOf(*agents.back(), "state ") == 0 && linesOf(*agents.back(), "lost") == 0
                    && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::vector<SessionAgentChild*> connected;
            for (auto& agent : agents) {
                if (linesOf(*agent, "state 1 0 ") == 1 && linesOf(*agent, "lost") == 0)
                    connected.push_back(agent.get());
            }
            ASSERT_EQ(connected.size(), std::min(count, AgentHub::MaxAgentsPerUser));
            for (std::size_t round = 1; round <= 3; ++round) {
                for (SessionAgentChild* agent : connected) {
                    agent->sendTrayCommand(ap::MenuOpenMainProgram);
                    // The request is served before the next agent asks.
                    ASSERT_TRUE(waitForLines(*agent, "outcome 40003 ", round)) << agent->log();
                    EXPECT_EQ(rootOpensInfected(world, "during-" + std::to_string(++opened) + ".exe"), EPERM)
                        << "an infected open went through while a start was asked for\n" << world.serviceLog();
                }
            }
            EXPECT_TRUE(connected.front()->waitFor("launch-kept-quiet", kSoon)) << "no start was asked of the agent";

            // An agent that goes and comes back asks again.
            connected.front()->kill();
            AgentScript again = plainUser(world, "quiet-again-" + std::to_string(count));
            again.reportsLaunches = false;
            SessionAgentChild back(again);
            ASSERT_TRUE(back.waitFor("state 1 0 ", kSoon)) << back.log() << world.serviceLog();
            back.sendTrayCommand(ap::MenuOpenMainProgram);
            ASSERT_TRUE(back.waitFor("launch-kept-quiet", kSoon)) << back.log();
            EXPECT_EQ(rootOpensInfected(world, "again-" + std::to_string(count) + ".exe"), EPERM) << world.serviceLog();
            EXPECT_TRUE(back.waitForLast("state", "state 1 0 1 1", kSoon)) << "the tray showed the guard off\n" << back.log();
        }
        // The starts are given up after the agents' time; the guard was never off.
        EXPECT_TRUE(waitForServiceLog(world, "did not report the start", std::chrono::seconds(20))) << world.serviceLog();
        EXPECT_EQ(rootOpensInfected(world, "after.exe"), EPERM) << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// An alert names a file and its folder: root's open is shown to an administrator's
// agent only, never to a plain user's; with no administrator there, it is refused at
// once (no one to wait for) and recorded. A plain user's own open still goes to their
// own agent, whose choice counts for it.
TEST(SessionAgent, AnAlertAboutAnotherUsersOpenReachesOnlyAnAdministrator)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        constexpr gid_t kAdministrators = 4242;
        makeAdministratorsGroup(root, kAdministrators);
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        prepare(world);
        AgentScript plainScript = plainUser(world, "plain", { AlertChoice::Ignore, AlertChoice::Ignore, AlertChoice::Ignore });
        plainScript.groups = { vz::test::nobodyGid() };
        SessionAgentChild plain(plainScript);
        ASSERT_TRUE(plain.waitFor("state 1 0 ", kSoon)) << plain.log() << world.serviceLog();

        // Root's file in root's private folder.
        const std::string secret = world.files() + "secret";
        ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
        {
            ChildOpen refused(writeFile(secret + "/payroll.exe", kTestVirus));
            EXPECT_EQ(refused.result(kSoon), EPERM) << "root's open waited for an answer\n" << world.serviceLog();
        }
        EXPECT_TRUE(waitForServiceLog(world, "no session agent of uid 0 or of an administrator", kSoon)) << world.serviceLog();
        EXPECT_EQ(world.countLines("viridx.dat", secret + "/payroll.exe"), 1);

        // An administrator's agent (by group, another user) is shown root's next one and
        // may have it deleted.
        AgentScript adminScript = plainUser(world, "admin", { AlertChoice::Delete });
        adminScript.uid = 4243;
        adminScript.gid = kAdministrators;
        adminScript.groups = { kAdministrators };
        SessionAgentChild admin(adminScript);
        ASSERT_TRUE(admin.waitFor("state 1 0 ", kSoon)) << admin.log() << world.serviceLog();
        const std::string second = writeFile(secret + "/ledger.exe", kTestVirus);
        {
            ChildOpen refused(second);
            EXPECT_EQ(refused.result(kSoon), EPERM) << world.serviceLog();
        }
        EXPECT_TRUE(admin.waitFor("alert " + secret + " ledger.exe Vz-Test", kSoon)) << admin.log() << world.serviceLog();
        EXPECT_TRUE(admin.waitFor("answered 0", kSoon)) << admin.log();
        EXPECT_TRUE(waitForServiceLog(world, "alert answered Delete in the session of uid 4243", kSoon)) << world.serviceLog();
        const auto gone = std::chrono::steady_clock::now() + kSoon;
        while (std::filesystem::exists(second) && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(std::filesystem::exists(second)) << "an administrator's Delete left root's file";
        // Root's detections are told to the administrators only.
        EXPECT_TRUE(admin.waitFor("| File: " + second + "/Action: file deleted", kSoon)) << admin.log();

        // The plain user's own open goes to their own agent, not the administrator's;
        // Ignore of their own open lets it through.
        const std::string own = writeFile(world.files() + "own.exe", kTestVirus, 0644);
        ChildOpen nobodysOpen(openAs(own, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_EQ(nobodysOpen.result(kSoon), 0) << plain.log() << world.serviceLog();
        EXPECT_TRUE(plain.waitFor("alert " + world.files().substr(0, world.files().size() - 1) + " own.exe", kSoon)) << plain.log();
        EXPECT_EQ(linesOf(admin, "alert "), 1u) << admin.log();
        // The plain user's own detection: told to them and to the administrator.
        EXPECT_TRUE(plain.waitFor("| File: " + own + "/Action: opened anyway", kSoon)) << plain.log();
        EXPECT_TRUE(admin.waitFor("| File: " + own + "/Action: opened anyway", kSoon)) << admin.log();

        // Nothing of root's folder ever reached the plain user.
        const std::string seen = plain.log();
        EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("payroll"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("ledger"), std::string::npos) << seen;
        EXPECT_EQ(linesOf(plain, "alert "), 1u) << seen;
        EXPECT_EQ(linesOf(plain, "notice "), 1u) << seen;
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// A schedule due this minute starts the windowed program in the agent's session at the
// scheduler's first check (about a minute after the start).
TEST(SessionAgent, ADueScheduleStartsTheWindowedProgramInTheSession)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        // Entries 2 to 9 for this minute and the seven after it: whichever minute the
        // first check falls into, exactly one of them is due then.
        {
            auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
            ASSERT_TRUE(registry);
            auto key = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
            ASSERT_TRUE(key);
            const std::time_t now = std::time(nullptr);
            for (int entry = FirstScanEntry; entry <= LastScanEntry; ++entry) {
                const std::time_t at = now + 60 * (entry - FirstScanEntry);
                std::tm local {};
                ::localtime_r(&at, &local);
                ScheduleEntry scan;
                scan.active = true;
                scan.path = "/srv/scan" + std::to_string(entry) + "; /srv/b c";
                scan.hour = local.tm_hour;
                scan.minute = local.tm_min;
                scan.dayFlags[1 + local.tm_wday] = true;
                ASSERT_TRUE((*key)->set(schedule::pathValueName(entry), RegValue::string(scan.path)));
                ASSERT_TRUE((*key)->set(schedule::flagsValueName(entry), RegValue::string(schedule::flagsText(scan))));
            }
        }
        ASSERT_TRUE(world.startService());
        prepare(world);
        const std::string started = standInProgram(world);
        SessionAgentChild agent(plainUser(world, "agent"));
        ASSERT_TRUE(agent.waitFor("state 1 0 ", kSoon)) << agent.log();
        EXPECT_TRUE(waitForText(started, "end", std::chrono::seconds(90))) << agent.log() << world.serviceLog();
        const std::string text = readText(started);
        EXPECT_NE(text.find("uid=" + std::to_string(vz::test::nobodyUid())), std::string::npos) << text;
        EXPECT_NE(text.find("argc=1\narg=-startschedule /srv/scan"), std::string::npos) << text;
        EXPECT_NE(text.find("; /srv/b c\nend"), std::string::npos) << text;
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The service's own signature update fails (its location is gone): every session hears
// of it with the reason the update wrote.
TEST(SessionAgent, AFailedUpdateOfTheServiceIsToldToTheSessions)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        std::filesystem::copy_file(vz::test::builtAppDir() + "vodazedad-update", world.app() + "vodazedad-update");
        const std::string missing = world.files() + "no-such-databases";
        {
            auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
            ASSERT_TRUE(registry);
            auto machine = registry->createKey(Hive::LocalMachine, settings::MachineKey);
            ASSERT_TRUE(machine);
            ASSERT_TRUE((*machine)->set(settings::UpdateSource, RegValue::string(missing)));
        }
        // No journal on this machine: syslog, a socket of the test's own, has it.
        vz::test::ScopedEnv noJournal("VODAZEDAD_JOURNAL_SOCKET", root + "/no-journal");
        vz::test::DatagramListener syslog(root + "/syslog.socket");
        ASSERT_TRUE(syslog.bound);
        vz::test::ScopedEnv syslogSocket("VODAZEDAD_SYSLOG_SOCKET", root + "/syslog.socket");
        ASSERT_TRUE(world.startService());
        prepare(world);
        SessionAgentChild agent(plainUser(world, "agent"));
        ASSERT_TRUE(agent.waitFor("state 1 0 ", kSoon)) << agent.log();
        // Automatic updates are on and none ran yet: due at the first check, about a
        // minute after the start.
        EXPECT_TRUE(agent.waitFor("notice Signature update failed | ", std::chrono::seconds(120))) << agent.log() << world.serviceLog();
        auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        const std::string reason = schedule::readUpdateState(*registry).reason;
        EXPECT_FALSE(reason.empty());
        // The reason as a sentence of its own.
        EXPECT_TRUE(agent.waitFor("notice Signature update failed | " + text::sentence(reason), kSoon)) << agent.log();
        EXPECT_NE(world.serviceLog().find("the signature update failed (status 2)"), std::string::npos) << world.serviceLog();
        // Facility daemon, priority error: 27.
        std::string logged;
        for (auto line = syslog.receive(10'000); line && logged.empty(); line = syslog.receive(10'000))
            if (line->find("the signature update failed") != std::string::npos)
                logged = *line;
        EXPECT_EQ(logged.rfind("<27>QelAVSrv[", 0), 0u) << logged;
        EXPECT_NE(logged.find("VODAZEDAD_ACTION=update-failed"), std::string::npos) << logged;
        EXPECT_NE(logged.find("VODAZEDAD_EXIT_STATUS=2"), std::string::npos) << logged;
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

} // namespace
} // namespace vz::service::test

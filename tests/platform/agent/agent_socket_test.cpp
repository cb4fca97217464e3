// The service's agent window and an agent's connection, over real sockets: the hub in
// this process (root, like the service), agents as nobody in processes of their own.
#include "platform/agent/agent_connection.h"
#include "platform/agent/agent_socket_transport.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_name.h"
#include "service/session/agent_hub.h"
#include "service/session/agent_names.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::platform {
namespace {

namespace ap = service::agent_protocol;
using Clock = std::chrono::steady_clock;
using vz::test::AgentScript;
using vz::test::SessionAgentChild;

// The service side of each test: a socket transport in the runtime folder and an AgentHub on it.
// Its handlers record each tray command's menu id in commands and each launch's id and result code
// in launches, so tests can serve until these appear.
struct Hub {
    std::unique_ptr<SocketAgentTransport> transport;
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> launches;
    std::vector<std::uint32_t> commands;
    std::unique_ptr<service::AgentHub> hub;

    explicit Hub(const std::string& runtime)
    {
        // A failed create is reported but does not stop construction, which leaves transport null;
        // each test asserts transport right after building a Hub.
        auto made = SocketAgentTransport::create(runtime);
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        if (made)
            transport = std::move(*made);
        hub = std::make_unique<service::AgentHub>(transport.get(),
            service::AgentHub::Handlers {
                [this](service::AgentId, const service::AgentPeer&, std::uint32_t menuId) {
                    commands.push_back(menuId);
                    // Every tray command is refused; the agent logs the outcome it receives, which
                    // the first test waits for.
                    return ap::CommandOutcome::Refused;
                },
                [this](std::uint32_t id, service::AgentId, std::optional<std::uint32_t> code) { launches.emplace_back(id, code); } });
    }
    // Serves until `done` or the limit.
    bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // The limit counts from the call. Each round serves for up to 20 ms and then checks done,
        // so a condition that is already true still costs one serve round.
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            hub->serve(std::chrono::milliseconds(20));
            if (done())
                return true;
        }
        return false;
    }
};

// Temporary runtime and log folders. The temp folder is opened to 0755 so agents running as nobody
// can reach into it, and the log folder is 01777 (world-writable and sticky) so each agent can
// create its own log there.
struct Folders {
    vz::test::TempDir temp;
    std::string runtime = temp.path() + "/run";
    std::string logs = temp.path() + "/logs";
    Folders()
    {
        std::filesystem::create_directories(logs);
        ::chmod(temp.path().c_str(), 0755);
        ::chmod(logs.c_str(), 01777);
    }
};

// Describes an agent child run as nobody, with its own log file named after name and the alert
// answers it gives. The extra group 4242 lets a test check that the hub sees the peer's
// supplementary groups.
AgentScript nobodyScript(const Folders& folders, const std::string& name, std::vector<service::AlertChoice> answers = {})
{
    AgentScript script;
    script.runtimeFolder = folders.runtime;
    script.log = folders.logs + "/" + name;
    script.uid = vz::test::nobodyUid();
    script.gid = vz::test::nobodyGid();
    script.groups = { vz::test::nobodyGid(), 4242 };
    script.answers = std::move(answers);
    return script;
}

TEST(AgentSocket, AnAgentOfAPlainUserIsServedWholly)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "only root may own the agent window";
    Folders folders;
    Hub service(folders.runtime);
    ASSERT_TRUE(service.transport);
    // Set before the agent connects, so the agent's logged line "state 1 0 1 1" shows it received
    // the state on connecting.
    service.hub->setTrayState(ap::TrayState { true, false, true, true });
    SessionAgentChild agent(nobodyScript(folders, "agent", { service::AlertChoice::Delete }));

    std::optional<service::AgentId> id;
    // The condition also fills id as a side effect, and the rest of the test uses that id.
    ASSERT_TRUE(service.serveUntil([&] { return (id = service.hub->agentFor(vz::test::nobodyUid())).has_value(); })) << agent.log();
    const service::AgentPeer* peer = service.hub->peer(*id);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->uid, vz::test::nobodyUid());
    EXPECT_EQ(peer->pid, agent.pid());
    // 4242 is not nobody's own group, so finding it shows the hub read the peer's supplementary
    // groups and not only its uid and gid.
    EXPECT_NE(std::find(peer->groups.begin(), peer->groups.end(), 4242u), peer->groups.end()) << "the agent's groups";
    EXPECT_TRUE(agent.waitFor("state 1 0 1 1", std::chrono::seconds(5))) << agent.log();

    // The agent was scripted to answer Delete, so that must be the alert's answer once served; the
    // agent also logs the fields it was shown.
    const std::uint32_t alert = service.hub->startAlert(*id, service::AlertInputs { "/srv/in", "a.exe", "Vz-Test", true, 0 });
    ASSERT_TRUE(service.serveUntil([&] { return service.hub->alertAnswer(alert).has_value(); })) << agent.log();
    EXPECT_EQ(service.hub->alertAnswer(alert), service::AlertChoice::Delete);
    EXPECT_TRUE(agent.waitFor("alert /srv/in a.exe Vz-Test 1", std::chrono::seconds(1)));

    // A message box to every agent (nullopt), a tray command sent by the agent and a launch are
    // all started before one serve loop that waits for both the launch result and the command.
    service.hub->messageBox(std::nullopt, ap::MessageBox { "The virus has been removed !", "Vantrelo Vodazedad Guard", 3, 0 });
    agent.sendTrayCommand(ap::MenuGuard);
    const auto launch = service.hub->launch(*id, "/nonexistent/vodazedad", "-sigupdate");
    ASSERT_TRUE(launch);
    ASSERT_TRUE(service.serveUntil([&] { return !service.launches.empty() && !service.commands.empty(); })) << agent.log();
    // The launched path does not exist, so the launch result carries ENOENT.
    EXPECT_EQ(service.launches[0], std::make_pair(*launch, std::optional<std::uint32_t>(ENOENT)));
    EXPECT_EQ(service.commands, std::vector<std::uint32_t> { ap::MenuGuard });
    EXPECT_TRUE(agent.waitFor("message The virus has been removed ! | Vantrelo Vodazedad Guard", std::chrono::seconds(5))) << agent.log();
    EXPECT_TRUE(agent.waitFor("outcome 40007 1", std::chrono::seconds(5))) << agent.log();

    // The agent goes: its connection is gone for the service too.
    agent.kill();
    // Killing the agent closes its socket; the hub must notice this while serving and mark the id
    // as no longer connected.
    EXPECT_TRUE(service.serveUntil([&] { return !service.hub->connected(*id); }));
}

// Runs `work` as nobody in a child; its exit status comes from waitpid.
pid_t asNobody(const std::function<int()>& work)
{
    // Groups are dropped first and then the gid, because once setuid has run the child can no
    // longer change either; a failing step exits 100 so the parent can tell it from work's own
    // status.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(vz::test::nobodyGid()) != 0 || ::setuid(vz::test::nobodyUid()) != 0)
            ::_exit(100);
        ::_exit(work());
    }
    return child;
}

// A peer that sends what is no message, or never reads what it is sent, is dropped;
// the service is never held up by it and serves the others meanwhile.
TEST(AgentSocket, BrokenAndStalledAgentsAreDroppedWithoutHoldingTheServiceUp)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "only root may own the agent window";
    Folders folders;
    Hub service(folders.runtime);
    ASSERT_TRUE(service.transport);
    SessionAgentChild good(nobodyScript(folders, "good", { service::AlertChoice::Ignore }));
    // The good agent connects first, so its id is known before the broken peers arrive.
    ASSERT_TRUE(service.serveUntil([&] { return service.hub->anyAgent(); }));
    const service::AgentId goodId = *service.hub->agentFor(vz::test::nobodyUid());

    // Junk: the connection is closed on it (0), never taken as a message.
    const std::string runtime = folders.runtime;
    // Sends bytes that are no frame, then reads until the connection ends. Exit 0 means the
    // service closed it (recv returned 0), 3 means the five-second receive limit or an error ended
    // the read, and 2 means connecting or sending failed.
    const pid_t junk = asNobody([runtime] {
        UniqueFd fd = connectToWindow(runtime, service::AgentWindowTitle, std::chrono::seconds(5));
        const char text[] = "GET / HTTP/1.1\r\n\r\n";
        if (!fd.valid() || ::send(fd.get(), text, sizeof text, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof text))
            return 2;
        // Without this limit the child could wait forever if the service never closed the
        // connection.
        timeval limit { 5, 0 };
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char sink[4096];
        ssize_t n;
        while ((n = ::recv(fd.get(), sink, sizeof sink, 0)) > 0) { } // the tray state, then the end
        return n == 0 ? 0 : 3;
    });
    // A peer that takes nothing, while the service sends it more than the bound.
    int stalledReady[2];
    // The pipe tells the parent that the stalled child has connected before the parent looks for
    // its peer.
    ASSERT_EQ(::pipe(stalledReady), 0);
    const pid_t stalled = asNobody([runtime, &stalledReady] {
        UniqueFd fd = connectToWindow(runtime, service::AgentWindowTitle, std::chrono::seconds(5));
        ignoreError(::write(stalledReady[1], "x", 1), "the parent waits for it");
        ::sleep(30);
        // Reached only after sleeping without ever reading, so the service's writes pile up
        // meanwhile.
        return fd.valid() ? 0 : 2;
    });
    ::close(stalledReady[1]);
    char byte = 0;
    // The parent's write end is closed first, so if the child dies before writing, read returns 0
    // instead of blocking and the assertion fails.
    ASSERT_EQ(::read(stalledReady[0], &byte, 1), 1);
    ::close(stalledReady[0]);
    std::optional<service::AgentId> stalledId;
    ASSERT_TRUE(service.serveUntil([&] {
        // The stalled peer is found by its pid among ids 1 to 9, since the good agent and the junk
        // peer hold ids too.
        for (service::AgentId id = 1; id < 10; ++id) {
            const service::AgentPeer* peer = service.hub->peer(id);
            if (id != goodId && peer != nullptr && peer->pid == stalled)
                stalledId = id;
        }
        return stalledId.has_value();
    }));
    const auto started = Clock::now();
    // Up to 4000 messages of about 1000 bytes each, more than a socket buffer holds. The loop
    // stops as soon as the hub drops the peer, and the whole run must take under two seconds, so
    // messageBox must not block on a peer that reads nothing.
    for (int i = 0; i < 4000 && service.hub->connected(*stalledId); ++i)
        service.hub->messageBox(*stalledId, ap::MessageBox { std::string(1000, 'x'), "flood", 0, 0 });
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "sending to an agent blocked the service";
    EXPECT_FALSE(service.hub->connected(*stalledId)) << "an agent that takes nothing was kept";

    int status = -1;
    // The hub keeps serving while waiting, so it can close the junk connection that the child is
    // waiting on; exit 0 means the child saw that close.
    EXPECT_TRUE(service.serveUntil([&] { return ::waitpid(junk, &status, WNOHANG) == junk; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::kill(stalled, SIGKILL);
    ::waitpid(stalled, nullptr, 0);

    // The good agent was served throughout.
    ASSERT_TRUE(service.hub->connected(goodId));
    // The good agent still answers, as scripted with Ignore, after both broken peers are gone.
    const std::uint32_t alert = service.hub->startAlert(goodId, service::AlertInputs { "/a", "b", "c", false, 0 });
    EXPECT_TRUE(service.serveUntil([&] { return service.hub->alertAnswer(alert).has_value(); })) << good.log();
    EXPECT_EQ(service.hub->alertAnswer(alert), service::AlertChoice::Ignore);
}

// No user's connections make a call of the service long (the guard's requests are
// answered between calls): a user holds at most their share of connections, and a
// frame that trickles in is not waited for.
TEST(AgentSocket, AUserHoldsNoMoreThanTheirShareAndAFrameTricklingInIsDropped)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "only root may own the agent window";
    Folders folders;
    Hub service(folders.runtime);
    ASSERT_TRUE(service.transport);
    const std::string runtime = folders.runtime;
    constexpr int kTried = 20;
    // Connections kept open by the service, of kTried made at once.
    const pid_t many = asNobody([runtime] {
        // The nobody child opens kTried connections at once, waits two seconds for the service to
        // deal with them, then drains each without blocking. A connection still open ends with
        // EAGAIN and one that was closed ends with 0, so the exit code is the number kept open.
        std::vector<UniqueFd> held;
        for (int i = 0; i < kTried; ++i)
            held.push_back(connectToWindow(runtime, service::AgentWindowTitle, std::chrono::seconds(5)));
        ::sleep(2);
        int open = 0;
        for (const UniqueFd& fd : held) {
            char sink[4096];
            ssize_t n = 0;
            while ((n = ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            if (fd.valid() && n < 0 && errno == EAGAIN)
                ++open;
        }
        return open;
    });
    int manyStatus = -1;
    // The parent serves meanwhile, so the hub can accept and drop the connections while the child
    // waits.
    EXPECT_TRUE(service.serveUntil([&] { return ::waitpid(many, &manyStatus, WNOHANG) == many; }));
    ASSERT_TRUE(WIFEXITED(manyStatus));
    // Exactly MostPerUser of the twenty must be kept. An exit code can carry the count, since it
    // is at most kTried.
    EXPECT_EQ(WEXITSTATUS(manyStatus), static_cast<int>(SocketAgentTransport::MostPerUser)) << "connections of one user kept, of " << kTried;

    // One byte of a frame header every half second.
    const pid_t trickle = asNobody([runtime] {
        UniqueFd fd = connectToWindow(runtime, service::AgentWindowTitle, std::chrono::seconds(5));
        // Eight header bytes at one per half second take about four seconds. Exit 0 means a send
        // failed because the service had already closed the connection, and 1 means all eight
        // bytes went through.
        const std::uint8_t header[8] = { 'V', 'Z', 'S', 'A', 1, 0, 0, 0 };
        for (std::size_t i = 0; i < sizeof header; ++i) {
            if (::send(fd.get(), &header[i], 1, MSG_NOSIGNAL) != 1)
                return 0; // closed on it
            ::usleep(500'000);
        }
        return 1;
    });
    int trickleStatus = -1;
    // The default ten-second limit covers the whole four-second trickle, so a service that waited
    // for the frame would let the child reach exit 1.
    EXPECT_TRUE(service.serveUntil([&] { return ::waitpid(trickle, &trickleStatus, WNOHANG) == trickle; }));
    ASSERT_TRUE(WIFEXITED(trickleStatus));
    EXPECT_EQ(WEXITSTATUS(trickleStatus), 0) << "a frame trickling in was waited for";
}

TEST(AgentSocket, AnAgentTalksOnlyToAnEndpointRootHolds)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs another user to play the impostor";
    Folders folders;
    // A plain user's endpoint under the agent window's name, in a folder of theirs.
    const std::string folder = folders.runtime + "/service";
    std::filesystem::create_directories(folder);
    ::chmod(folders.runtime.c_str(), 01777);
    ASSERT_EQ(::chown(folder.c_str(), vz::test::nobodyUid(), vz::test::nobodyGid()), 0);
    const std::string path = windowSocketPath(folder, service::AgentWindowTitle);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = ::fork();
    // As nobody, the child binds and listens at the agent window's path, signals ready, and then
    // waits until it is killed.
    if (impostor == 0) {
        if (::setgid(vz::test::nobodyGid()) != 0 || ::setuid(vz::test::nobodyUid()) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(2);
        ignoreError(::write(ready[1], "x", 1), "the parent waits for it");
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the impostor is listening, so the connect below surely finds its endpoint.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // A listener is there, but its owner is not root, so the connection must be refused.
    auto connection = AgentConnection::connect(folders.runtime);
    EXPECT_FALSE(connection) << "an agent talked to a plain user's endpoint";
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

} // namespace
} // namespace vz::platform

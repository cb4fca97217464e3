/*
 * Drives AgentHub through a scripted transport and checks which agents it admits, what it sends
 * each one, and how it settles alerts, detections, launches and tray commands. A last case routes
 * message boxes through SessionUserInterface. ScriptedTransport queues Connected, Received and
 * Gone events. The hub only sees them when HubWorld::serve calls hub.serve. So each case queues
 * events, serves, and then reads the transport's sent and dropped records or asks the hub.
 * HubWorld's two handlers record every tray command and every finished launch, and they answer
 * commands by the caller's uid.
 */
#include "service/session/agent_hub.h"
#include "service/session/session_user_interface.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace vz::service {
namespace {

namespace ap = agent_protocol;

// The agents as the hub sees them through its transport: the test makes them
// connect, speak and go, and reads what the hub sent each.
class ScriptedTransport final : public AgentTransport {
public:
    // The timeout is ignored. All queued events go out in the order they were queued and the queue
    // is emptied, so events queued after a serve wait for the next serve.
    std::vector<AgentEvent> exchange(std::chrono::milliseconds) override
    {
        std::vector<AgentEvent> events(pending.begin(), pending.end());
        pending.clear();
        return events;
    }
    bool send(AgentId id, const ap::Message& message) override
    {
        // Once an id is in dropped, every send to it fails and records nothing. Cases rely on this
        // to make a send fail on purpose by inserting an id themselves.
        if (dropped.count(id))
            return false;
        sent[id].push_back(message);
        return true;
    }
    void drop(AgentId id) override { dropped.insert(id); }

    // The gid is set equal to the uid, so an agent whose uid equals the administrators' group
    // number counts as an administrator by its main group. Supplementary groups default to none.
    void connect(AgentId id, std::uint32_t uid, std::vector<std::uint32_t> groups = {})
    {
        AgentEvent e;
        e.kind = AgentEvent::Kind::Connected;
        e.id = id;
        e.peer.uid = uid;
        e.peer.gid = uid;
        e.peer.groups = std::move(groups);
        pending.push_back(e);
    }
    void say(AgentId id, ap::Message message)
    {
        AgentEvent e;
        e.kind = AgentEvent::Kind::Received;
        e.id = id;
        e.message = std::move(message);
        pending.push_back(e);
    }
    void leave(AgentId id)
    {
        AgentEvent e;
        e.kind = AgentEvent::Kind::Gone;
        e.id = id;
        pending.push_back(e);
    }

    // Events waiting for the hub's next exchange, oldest first.
    std::deque<AgentEvent> pending;
    // Every message the hub sent and send accepted, per agent, in sending order; indexing an agent
    // that got nothing yields an empty list.
    std::map<AgentId, std::vector<ap::Message>> sent;
    // Agents the hub dropped, plus any a case inserts to make sends fail.
    std::set<AgentId> dropped;
};

struct HubWorld {
    ScriptedTransport transport;
    std::vector<std::uint32_t> commands;
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> launches;
    // Declared after transport, commands and launches so those members exist before the hub's
    // constructor takes the transport's address and the handlers that capture this.
    AgentHub hub { &transport,
        AgentHub::Handlers {
            [this](AgentId, const AgentPeer& peer, std::uint32_t menuId) {
                commands.push_back(menuId);
                // Only uid 1000 gets Done: agent 1 (uid 1000) is answered Done and agent 2 (uid
                // 1001) Refused for the same menu item.
                return peer.uid == 1000 ? ap::CommandOutcome::Done : ap::CommandOutcome::Refused;
            },
            [this](std::uint32_t id, AgentId, std::optional<std::uint32_t> code) { launches.emplace_back(id, code); } } };

    // A zero wait, so each serve handles exactly what was queued before it.
    void serve() { hub.serve(std::chrono::milliseconds(0)); }
};

TEST(AgentHub, RootsAgentsAndTooManyOfOneUserAreRefused)
{
    HubWorld w;
    w.transport.connect(1, 0);
    // Ids run from 2 through 2 + MaxAgentsPerUser, which is one uid-1000 agent more than the bound
    // allows.
    for (AgentId id = 2; id < 2 + AgentHub::MaxAgentsPerUser + 1; ++id)
        w.transport.connect(id, 1000);
    w.transport.connect(50, 1001);
    w.serve();
    // The uid-0 agent is dropped on connect and never counted as connected.
    EXPECT_TRUE(w.transport.dropped.count(1));
    EXPECT_FALSE(w.hub.connected(1));
    // The last agent within the bound, id 2 + MaxAgentsPerUser - 1, is kept; the next one is over
    // it.
    EXPECT_TRUE(w.hub.connected(2 + AgentHub::MaxAgentsPerUser - 1));
    EXPECT_TRUE(w.transport.dropped.count(2 + AgentHub::MaxAgentsPerUser)) << "one user took more than the bound";
    // The uid-1001 agent connects after the overflow and is still admitted, so the bound counts
    // each uid on its own.
    EXPECT_TRUE(w.hub.connected(50)) << "another user was kept out";
}

TEST(AgentHub, EachAgentShowsTheTrayStateFromItsFirstMessageOn)
{
    HubWorld w;
    w.hub.setTrayState(ap::TrayState { true, false, true, true });
    w.transport.connect(1, 1000);
    w.serve();
    // The state was set before the agent connected, yet it arrives as the agent's first and only
    // message.
    ASSERT_EQ(w.transport.sent[1].size(), 1u);
    EXPECT_EQ(w.transport.sent[1][0], ap::Message(ap::TrayState { true, false, true, true }));
    w.hub.setTrayState(ap::TrayState { true, false, true, true });
    // Setting an identical state sends nothing.
    EXPECT_EQ(w.transport.sent[1].size(), 1u) << "an unchanged state was sent again";
    w.hub.setTrayState(ap::TrayState { false, false, true, false });
    EXPECT_EQ(w.transport.sent[1].back(), ap::Message(ap::TrayState { false, false, true, false }));
    // The guard stops protecting with its switch on: that alone is news.
    w.hub.setTrayState(ap::TrayState { true, false, true, true });
    // Only the last flag differs from the state just sent, and that is enough for a send.
    w.hub.setTrayState(ap::TrayState { true, false, true, false });
    // Four sends: the state on connect, the changed state, the return to the first state, and the
    // last-flag change.
    ASSERT_EQ(w.transport.sent[1].size(), 4u);
    EXPECT_EQ(w.transport.sent[1].back(), ap::Message(ap::TrayState { true, false, true, false }));
}

TEST(AgentHub, TheAlertGoesToTheOpenersSessionElseToAnAdministratorsNeverToAnotherPlainUser)
{
    // The group number is passed to each query rather than stored in the hub.
    constexpr std::uint32_t kAdministrators = 4242;
    HubWorld w;
    w.transport.connect(1, 1001);
    w.transport.connect(2, 1000);
    w.transport.connect(3, 1000);
    w.serve();
    // Agents 2 and 3 both belong to uid 1000; the one connected later, 3, is returned.
    EXPECT_EQ(w.hub.agentFor(1000), 3u) << "the user's newest session";
    EXPECT_FALSE(w.hub.agentFor(4243)) << "a user without a session has no agent";
    // The earliest connected agent still present.
    EXPECT_EQ(w.hub.firstAgent(), 1u);

    // Only plain users' agents: an open by anyone else is shown to no one.
    struct Case {
        std::optional<std::uint32_t> opener;
        std::optional<AgentId> agent;
        const char* what;
    };
    // No administrator is connected yet, so only the opener's own agent is ever chosen.
    const Case plainOnly[] = {
        { 1000, 3, "the opener's newest agent" },
        { 1001, 1, "the opener's agent" },
        { 0, std::nullopt, "root's open shown to a plain user" },
        { 4243, std::nullopt, "an open of a user without an agent shown to another" },
        { std::nullopt, std::nullopt, "an unknown opener's open shown to a plain user" },
    };
    for (const Case& c : plainOnly)
        EXPECT_EQ(w.hub.alertAgentFor(c.opener, kAdministrators), c.agent) << c.what;

    // An administrator (by a supplementary group or by the main group) is shown the
    // opens no agent of their own is there for; the newest of them.
    w.transport.connect(4, 1002, { kAdministrators });
    // Its gid equals the uid, 4242, so this agent administers by its main group.
    w.transport.connect(5, kAdministrators);
    // A plain user who is neither opener nor administrator, and who must never be chosen.
    w.transport.connect(6, 1003);
    w.serve();
    // Agent 5 connected after agent 4, so it is the newest administrator and is preferred when the
    // opener has no agent.
    const Case withAdministrators[] = {
        { 1000, 3, "the opener's own agent before an administrator's" },
        { 0, 5, "root's open: the newest administrator's agent" },
        { 4243, 5, "a user without an agent: an administrator's" },
        { std::nullopt, 5, "an unknown opener: an administrator's" },
        { 1002, 4, "an administrator's own open" },
    };
    for (const Case& c : withAdministrators)
        EXPECT_EQ(w.hub.alertAgentFor(c.opener, kAdministrators), c.agent) << c.what;
    // With agent 5 gone, the administrator by a supplementary group, agent 4, remains.
    w.transport.leave(5);
    w.serve();
    EXPECT_EQ(w.hub.alertAgentFor(0, kAdministrators), 4u) << "the administrator by a supplementary group";
    EXPECT_FALSE(w.hub.alertAgentFor(0, std::nullopt)) << "without the group only root administers, and root has no agent";

    // startAlert returns the id that the Alert message carries and that answers must name.
    const std::uint32_t alert = w.hub.startAlert(3, AlertInputs { "/srv", "x.exe", "Eicar", false, 77 });
    EXPECT_EQ(std::get<ap::Alert>(w.transport.sent[3].back()).inputs.file, "x.exe");
    // Only the agent asked answers, and only once.
    w.transport.say(2, ap::AlertAnswer { alert, AlertChoice::Ignore });
    w.serve();
    EXPECT_FALSE(w.hub.alertAnswer(alert));
    // Both answers come from the asked agent: the first, Delete, is kept and the later Ignore is
    // not.
    w.transport.say(3, ap::AlertAnswer { alert, AlertChoice::Delete });
    w.transport.say(3, ap::AlertAnswer { alert, AlertChoice::Ignore });
    w.serve();
    EXPECT_EQ(w.hub.alertAnswer(alert), AlertChoice::Delete);

    // An alert ended without an answer is withdrawn from its dialog.
    const std::uint32_t second = w.hub.startAlert(3, AlertInputs {});
    w.hub.endAlert(second);
    // Ending an unanswered alert sends the asked agent a withdrawal with the same id.
    EXPECT_EQ(w.transport.sent[3].back(), ap::Message(ap::AlertWithdrawn { second }));
}

// A detection's notice names the file like the alert: every session of the opener and
// of the administrators hears of it, never another plain user's.
TEST(AgentHub, ADetectionIsToldToTheOpenersAndTheAdministratorsSessions)
{
    constexpr std::uint32_t kAdministrators = 4242;
    HubWorld w;
    // Agents 1 and 2 share uid 1000; agent 4 administers by a supplementary group and agent 5 by
    // its main group.
    w.transport.connect(1, 1000);
    w.transport.connect(2, 1000);
    w.transport.connect(3, 1001);
    w.transport.connect(4, 1002, { kAdministrators });
    w.transport.connect(5, kAdministrators);
    w.serve();
    struct Case {
        std::optional<std::uint32_t> opener;
        std::optional<std::uint32_t> administrators;
        std::vector<AgentId> told;
        const char* what;
    };
    // The expected lists are in connection order. An administrator who is also the opener appears
    // once, and a nullopt group means no one administers by group.
    const Case cases[] = {
        { 1000, kAdministrators, { 1, 2, 4, 5 }, "both sessions of the opener and the administrators" },
        { 1001, kAdministrators, { 3, 4, 5 }, "the opener and the administrators" },
        { 1002, kAdministrators, { 4, 5 }, "an administrator's own open, once" },
        { 0, kAdministrators, { 4, 5 }, "root's open: the administrators only" },
        { std::nullopt, kAdministrators, { 4, 5 }, "an unknown opener: the administrators only" },
        { 1000, std::nullopt, { 1, 2 }, "without the group only root administers" },
        { 0, std::nullopt, {}, "root's open without the group: no one" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.hub.detectionAgentsFor(c.opener, c.administrators), c.told) << c.what;

    const ap::Detection detection { "/home/ann/x.exe", "Eicar", DetectionAction::AccessDenied };
    // tell returns how many agents accepted the message: agents 3, 4 and 5 give 3.
    EXPECT_EQ(w.hub.tell(w.hub.detectionAgentsFor(1001, kAdministrators), detection), 3u);
    EXPECT_EQ(w.transport.sent[3].back(), ap::Message(detection));
    // Agent 1's one message is what the hub sent it on connect; the detection added nothing.
    EXPECT_EQ(w.transport.sent[1].size(), 1u) << "another plain user heard of the detection";
    // A failed send forgets the agent; one that is gone is not counted.
    w.transport.dropped.insert(4);
    // All five agents are tried, and four accept.
    EXPECT_EQ(w.hub.tell(w.hub.agents(), ap::UpdateFailed { "no location" }), 4u);
    EXPECT_FALSE(w.hub.connected(4));
    EXPECT_EQ(w.transport.sent[1].back(), ap::Message(ap::UpdateFailed { "no location" }));
}

TEST(AgentHub, TrayCommandsAreAnsweredAndALaunchEndsWithItsReportOrItsAgent)
{
    HubWorld w;
    w.transport.connect(1, 1000);
    w.transport.connect(2, 1001);
    w.serve();
    // Both agents ask for the same item; the handler answers each one by its peer's uid.
    w.transport.say(1, ap::TrayCommand { ap::MenuGuard });
    w.transport.say(2, ap::TrayCommand { ap::MenuGuard });
    w.serve();
    EXPECT_EQ(w.transport.sent[1].back(), ap::Message(ap::TrayCommandAnswer { ap::MenuGuard, ap::CommandOutcome::Done }));
    EXPECT_EQ(w.transport.sent[2].back(), ap::Message(ap::TrayCommandAnswer { ap::MenuGuard, ap::CommandOutcome::Refused }));

    // launch yields an id only when the launch message could be sent; here both agents are
    // connected.
    const auto first = w.hub.launch(1, "/opt/vodazedad/vodazedad", "-sigupdate");
    const auto second = w.hub.launch(2, "/opt/vodazedad/vodazedad", "");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(w.transport.sent[1].back(), ap::Message(ap::Launch { *first, "/opt/vodazedad/vodazedad", "-sigupdate" }));
    // A result from agent 2 for agent 1's launch is ignored, so the first launch ends only with
    // agent 1's own report.
    w.transport.say(2, ap::LaunchResult { *first, 0 }); // not its launch
    w.transport.say(1, ap::LaunchResult { *first, 13 });
    // Agent 2 leaving ends its launch with no exit code.
    w.transport.leave(2);
    w.serve();
    // The finished launches are recorded in the order of the events that ended them: the report
    // first, then the departure.
    ASSERT_EQ(w.launches.size(), 2u);
    EXPECT_EQ(w.launches[0], std::make_pair(*first, std::optional<std::uint32_t>(13)));
    EXPECT_EQ(w.launches[1], std::make_pair(*second, std::optional<std::uint32_t>()));
    // Launching on an agent that is gone gives no id.
    EXPECT_FALSE(w.hub.launch(2, "/x", ""));
}

TEST(AgentHub, AnAgentSendingTheServicesMessagesIsDropped)
{
    HubWorld w;
    w.transport.connect(1, 1000);
    w.serve();
    // Launch travels from the service to an agent. An agent that sends one is dropped rather than
    // served.
    w.transport.say(1, ap::Launch { 1, "/bin/sh", "" });
    w.serve();
    EXPECT_FALSE(w.hub.connected(1));
    EXPECT_TRUE(w.transport.dropped.count(1));
}

TEST(SessionUserInterface, MessageBoxesGoToTheAgentsElseToTheFallback)
{
    HubWorld w;
    vz::test::RecordingUserInterface fallback;
    // The interface sends through the hub and falls back to the recording UI when no agent is
    // connected.
    SessionUserInterface ui(w.hub, fallback);
    // With no agents, the box goes to the fallback and the answer comes back as Ok.
    EXPECT_EQ(ui.messageBox("no agent", "QelAVSrv", MessageIcon::Error, MessageButtons::Ok), MessageAnswer::Ok);
    ASSERT_EQ(fallback.shown.size(), 1u);

    w.transport.connect(1, 1000);
    w.transport.connect(2, 1001);
    w.serve();
    // With no target set, the box goes to every connected agent.
    ui.messageBox("to all", "QelAVSrv", MessageIcon::Error, MessageButtons::Ok);
    EXPECT_EQ(std::get<ap::MessageBox>(w.transport.sent[1].back()).text, "to all");
    EXPECT_EQ(std::get<ap::MessageBox>(w.transport.sent[2].back()).text, "to all");
    // From here on, boxes go only to agent 2.
    ui.setTarget(2);
    EXPECT_EQ(ui.messageBox("to two", "TEST", MessageIcon::None, MessageButtons::YesNo), MessageAnswer::Yes);
    EXPECT_EQ(std::get<ap::MessageBox>(w.transport.sent[2].back()).text, "to two");
    EXPECT_NE(std::get<ap::MessageBox>(w.transport.sent[1].back()).text, "to two");
    // Once agents were there, the fallback showed nothing more.
    EXPECT_EQ(fallback.shown.size(), 1u);
}

} // namespace
} // namespace vz::service

#pragma once

#include "service/session/agent_transport.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vz::service {

// The guard service's side of its session agents: who is connected, the tray state
// every agent shows, alerts and their answers, message boxes and launches. It runs
// on the service's main thread; it only hands messages to the transport, which never
// blocks, so no agent can hold the service up.
class AgentHub {
public:
    // Agents of one user, and of all users together, beyond which new ones are refused:
    // no user can use up the service's descriptors.
    static constexpr std::size_t MaxAgentsPerUser = 8;
    static constexpr std::size_t MaxAgents = 64;
    // How long an agent may take to report a start; the launch is forgotten after it.
    static constexpr std::chrono::milliseconds LaunchReportTime { 10'000 };

    struct Handlers {
        // A tray command of an agent: what came of it.
        std::function<agent_protocol::CommandOutcome(AgentId, const AgentPeer&, std::uint32_t menuId)> trayCommand;
        // A launch ended: 0 started, an errno, or nothing when the agent went away or
        // did not report in time.
        std::function<void(std::uint32_t launchId, AgentId, std::optional<std::uint32_t> errorCode)> launchEnded;
    };

    // Without a transport there are never agents.
    AgentHub(AgentTransport* transport, Handlers handlers);

    // Serves the agents: waits at most `wait` for traffic and handles all of it.
    void serve(std::chrono::milliseconds wait);

    bool connected(AgentId id) const { return m_agents.count(id) != 0; }
    bool anyAgent() const { return !m_agents.empty(); }
    const AgentPeer* peer(AgentId id) const;
    // The newest agent of the user `uid`; nothing when that user has none.
    std::optional<AgentId> agentFor(std::uint32_t uid) const;
    // The oldest agent of all (the first session); nothing when none is connected.
    std::optional<AgentId> firstAgent() const;
    // Who is shown the alert about an open by `opener` (nothing: unknown): the opener's
    // own newest agent; for root, for an unknown user and for a user without an agent,
    // the newest agent of one of the installation's administrators (`administrators`
    // is their group, when it exists). Never a plain user's agent for another user's
    // open: the alert names the file and its folder. Nothing when no one may see it.
    std::optional<AgentId> alertAgentFor(std::optional<std::uint32_t> opener, std::optional<std::uint32_t> administrators) const;

    // Who is told of a detection: every agent of the opener (root has none) and every
    // agent of an administrator, who may see every alert anyway; each agent once.
    std::vector<AgentId> detectionAgentsFor(std::optional<std::uint32_t> opener, std::optional<std::uint32_t> administrators) const;
    // Every connected agent.
    std::vector<AgentId> agents() const;
    // Sends a notice's facts (Detection, UpdateFailed) to these agents; how many it reached.
    std::size_t tell(const std::vector<AgentId>& ids, const agent_protocol::Message& message);

    // Sent to every agent now and to each agent that connects later, when changed.
    void setTrayState(const agent_protocol::TrayState& state);
    const agent_protocol::TrayState& trayState() const { return m_tray; }

    // Shows the alert in the agent's session; its answer arrives through serve().
    std::uint32_t startAlert(AgentId id, const AlertInputs& inputs);
    std::optional<AlertChoice> alertAnswer(std::uint32_t alertId) const;
    // Ends the alert: its dialog is closed, a late answer is ignored.
    void endAlert(std::uint32_t alertId);

    // A message box to one agent, or to every agent when `id` is empty; false when
    // it reached none.
    bool messageBox(std::optional<AgentId> id, const agent_protocol::MessageBox& box);

    // Asks the agent to start `program` with `argument` as its own user in its session;
    // the outcome comes to Handlers::launchEnded. Nothing when the agent is gone.
    std::optional<std::uint32_t> launch(AgentId id, const std::string& program, const std::string& argument);

private:
    struct Agent {
        AgentPeer peer;
        std::uint64_t order = 0;
    };
    struct PendingAlert {
        AgentId agent = 0;
        std::optional<AlertChoice> answer;
    };
    struct PendingLaunch {
        AgentId agent = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    void connect(AgentId id, const AgentPeer& peer);
    void receive(AgentId id, const agent_protocol::Message& message);
    void gone(AgentId id);
    void endLaunch(std::uint32_t launchId, std::optional<std::uint32_t> errorCode);
    void send(AgentId id, const agent_protocol::Message& message);
    std::optional<AgentId> newestAgentWhere(const std::function<bool(const AgentPeer&)>& wanted) const;

    AgentTransport* m_transport;
    Handlers m_handlers;
    std::map<AgentId, Agent> m_agents;
    std::uint64_t m_order = 0;
    agent_protocol::TrayState m_tray;
    std::uint32_t m_nextAlert = 1;
    std::map<std::uint32_t, PendingAlert> m_alerts;
    std::uint32_t m_nextLaunch = 1;
    std::map<std::uint32_t, PendingLaunch> m_launches;
};

} // namespace vz::service

/*
 * Keeps the guard service's record of connected session agents and of the alerts and launches
 * pending with them, fed by the transport's events. serve() drains one batch of events, routing
 * connections to connect(), messages to receive() and disconnections to gone(), then expires
 * launches past their deadline. Every outgoing message goes through send(), where a failed send
 * forgets the agent at once through gone(). gone() in turn ends that agent's pending launches, and
 * each ended launch is reported once to Handlers::launchEnded. Because send() can erase agents in
 * the middle of a loop, every method that sends to many agents first copies the ids it will visit.
 */
#include "service/session/agent_hub.h"

#include "common/administrators.h"

#include <cstdio>
#include <vector>

namespace vz::service {

namespace ap = agent_protocol;

AgentHub::AgentHub(AgentTransport* transport, Handlers handlers)
    : m_transport(transport)
    , m_handlers(std::move(handlers))
{
}

void AgentHub::serve(std::chrono::milliseconds wait)
{
    // No transport means no events, so connect() and receive(), which call m_transport->drop(),
    // are never reached with a null transport.
    if (m_transport == nullptr)
        return;
    for (const AgentEvent& event : m_transport->exchange(wait)) {
        switch (event.kind) {
        case AgentEvent::Kind::Connected:
            connect(event.id, event.peer);
            break;
        case AgentEvent::Kind::Received:
            // A message from an id not in m_agents is ignored: its agent was refused, or was
            // forgotten earlier in this batch after a failed send or a bad message.
            if (connected(event.id))
                receive(event.id, event.message);
            break;
        case AgentEvent::Kind::Gone:
            gone(event.id);
            break;
        }
    }
    // Launches whose agent did not report in time end as not started.
    const auto now = std::chrono::steady_clock::now();
    // The expired ids are gathered first because endLaunch() erases from m_launches, which would
    // invalidate this loop's iterator.
    std::vector<std::uint32_t> late;
    for (const auto& [id, launch] : m_launches) {
        if (now >= launch.deadline)
            late.push_back(id);
    }
    for (std::uint32_t id : late)
        endLaunch(id, std::nullopt);
}

void AgentHub::connect(AgentId id, const AgentPeer& peer)
{
    // Root has its own session's programs no business here: the agent of a session
    // is its user's, never the administrator account's.
    if (peer.uid == 0) {
        std::fprintf(stderr, "QelAVSrv: refused a session agent of root (process %d)\n", static_cast<int>(peer.pid));
        m_transport->drop(id);
        return;
    }
    // Counts this user's agents already connected; with MaxAgentsPerUser at 8, a ninth agent of
    // one uid is refused even while the total is under MaxAgents.
    std::size_t ofUser = 0;
    for (const auto& [other, agent] : m_agents)
        ofUser += agent.peer.uid == peer.uid ? 1 : 0;
    if (ofUser >= MaxAgentsPerUser || m_agents.size() >= MaxAgents) {
        std::fprintf(stderr, "QelAVSrv: refused a session agent of uid %u (process %d): too many agents\n", peer.uid, static_cast<int>(peer.pid));
        m_transport->drop(id);
        return;
    }
    // Orders start at 1 because of the pre-increment, so newestAgentWhere() can start from 0 and
    // firstAgent() finds the earliest connection.
    m_agents[id] = Agent { peer, ++m_order };
    std::fprintf(stderr, "QelAVSrv: session agent of uid %u (process %d) connected\n", peer.uid, static_cast<int>(peer.pid));
    // The new agent learns the current tray state at once; if that send fails, it is forgotten
    // again straight away.
    send(id, m_tray);
}

void AgentHub::receive(AgentId id, const ap::Message& message)
{
    if (const auto* hello = std::get_if<ap::Hello>(&message)) {
        if (hello->version != ap::Version) {
            std::fprintf(stderr, "QelAVSrv: dropped a session agent that speaks version %u\n", hello->version);
            // gone() runs before drop(), so the hub forgets the agent and ends its launches
            // itself; a later Gone event for this id finds nothing to erase and returns early.
            gone(id);
            m_transport->drop(id);
        }
    } else if (const auto* command = std::get_if<ap::TrayCommand>(&message)) {
        // Failed is what the agent is told when no trayCommand handler is set.
        ap::CommandOutcome outcome = ap::CommandOutcome::Failed;
        // A copy: the handler may send to the agent, and a failed send forgets it.
        const AgentPeer peer = m_agents[id].peer;
        if (m_handlers.trayCommand)
            outcome = m_handlers.trayCommand(id, peer, command->menuId);
        // The answer goes only to an agent that outlived the handler, since a failed send inside
        // the handler has already removed it through gone().
        if (connected(id))
            send(id, ap::TrayCommandAnswer { command->menuId, outcome });
    } else if (const auto* answer = std::get_if<ap::AlertAnswer>(&message)) {
        // Only the agent asked may answer, and only once.
        auto pending = m_alerts.find(answer->alertId);
        // The first answer sticks: a second answer is ignored, and so is an answer for an alert
        // already removed by endAlert().
        if (pending != m_alerts.end() && pending->second.agent == id && !pending->second.answer)
            pending->second.answer = answer->choice;
    } else if (const auto* result = std::get_if<ap::LaunchResult>(&message)) {
        auto pending = m_launches.find(result->launchId);
        // A result that names another agent's launch is ignored, so one agent cannot end another
        // agent's launch.
        if (pending != m_launches.end() && pending->second.agent == id)
            endLaunch(result->launchId, result->errorCode);
    } else {
        // A message only the service sends: a broken or hostile agent.
        gone(id);
        m_transport->drop(id);
    }
}

void AgentHub::gone(AgentId id)
{
    if (m_agents.erase(id) == 0)
        return;
    // Collected first for the same reason as in serve(): endLaunch() erases from m_launches.
    std::vector<std::uint32_t> launches;
    for (const auto& [launchId, launch] : m_launches) {
        if (launch.agent == id)
            launches.push_back(launchId);
    }
    for (std::uint32_t launchId : launches)
        endLaunch(launchId, std::nullopt);
}

void AgentHub::endLaunch(std::uint32_t launchId, std::optional<std::uint32_t> errorCode)
{
    auto pending = m_launches.find(launchId);
    if (pending == m_launches.end())
        return;
    const AgentId agent = pending->second.agent;
    // Erased before the handler runs, so a handler that re-enters the hub never finds this launch
    // still pending.
    m_launches.erase(pending);
    if (m_handlers.launchEnded)
        m_handlers.launchEnded(launchId, agent, errorCode);
}

const AgentPeer* AgentHub::peer(AgentId id) const
{
    auto found = m_agents.find(id);
    return found == m_agents.end() ? nullptr : &found->second.peer;
}

std::optional<AgentId> AgentHub::agentFor(std::uint32_t uid) const
{
    return newestAgentWhere([uid](const AgentPeer& peer) { return peer.uid == uid; });
}

std::optional<AgentId> AgentHub::firstAgent() const
{
    std::optional<AgentId> oldest;
    std::uint64_t oldestOrder = 0;
    for (const auto& [id, agent] : m_agents) {
        // The smallest order wins, because std::map iterates by id, and ids need not follow
        // connection order.
        if (!oldest || agent.order < oldestOrder) {
            oldest = id;
            oldestOrder = agent.order;
        }
    }
    return oldest;
}

std::optional<AgentId> AgentHub::alertAgentFor(std::optional<std::uint32_t> opener, std::optional<std::uint32_t> administrators) const
{
    // Root has no agent of its own (refused at connection).
    if (opener && *opener != 0) {
        // Root's agents are refused in connect(), so for opener 0 the search goes straight to the
        // administrators.
        if (auto own = agentFor(*opener))
            return own;
    }
    return newestAgentWhere([administrators](const AgentPeer& peer) {
        return isAdministrator(UserIdentity { peer.uid, peer.gid, peer.groups }, administrators);
    });
}

std::optional<AgentId> AgentHub::newestAgentWhere(const std::function<bool(const AgentPeer&)>& wanted) const
{
    std::optional<AgentId> newest;
    std::uint64_t newestOrder = 0;
    for (const auto& [id, agent] : m_agents) {
        // Orders are never 0, so the first matching agent always beats the start value; a later
        // match replaces it only with a higher order.
        if (agent.order > newestOrder && wanted(agent.peer)) {
            newest = id;
            newestOrder = agent.order;
        }
    }
    return newest;
}

std::vector<AgentId> AgentHub::detectionAgentsFor(std::optional<std::uint32_t> opener, std::optional<std::uint32_t> administrators) const
{
    std::vector<AgentId> ids;
    for (const auto& [id, agent] : m_agents) {
        const bool own = opener && *opener != 0 && agent.peer.uid == *opener;
        // One pass over the map yields each agent at most once, even when it is both the opener's
        // and an administrator's.
        if (own || isAdministrator(UserIdentity { agent.peer.uid, agent.peer.gid, agent.peer.groups }, administrators))
            ids.push_back(id);
    }
    return ids;
}

std::vector<AgentId> AgentHub::agents() const
{
    std::vector<AgentId> ids;
    for (const auto& [id, agent] : m_agents)
        ids.push_back(id);
    return ids;
}

std::size_t AgentHub::tell(const std::vector<AgentId>& ids, const ap::Message& message)
{
    std::size_t reached = 0;
    for (AgentId id : ids) {
        if (!connected(id))
            continue;
        send(id, message);
        // Counts only agents still connected after the send: with three ids, one unknown and one
        // whose send fails, the result is 1.
        reached += connected(id) ? 1 : 0;
    }
    return reached;
}

void AgentHub::setTrayState(const ap::TrayState& state)
{
    // Equality compares all four flags, so a change in any one of them is sent to every agent.
    if (state == m_tray)
        return;
    m_tray = state;
    // The ids are copied because send() may erase a failed agent from m_agents during the loop.
    std::vector<AgentId> ids;
    for (const auto& [id, agent] : m_agents)
        ids.push_back(id);
    for (AgentId id : ids)
        send(id, m_tray);
}

std::uint32_t AgentHub::startAlert(AgentId id, const AlertInputs& inputs)
{
    // Alert ids start at 1 and only grow; if the send fails, the agent is forgotten but the entry
    // stays, with no answer, until endAlert().
    const std::uint32_t alertId = m_nextAlert++;
    m_alerts[alertId] = PendingAlert { id, std::nullopt };
    send(id, ap::Alert { alertId, inputs });
    return alertId;
}

std::optional<AlertChoice> AgentHub::alertAnswer(std::uint32_t alertId) const
{
    auto found = m_alerts.find(alertId);
    return found == m_alerts.end() ? std::nullopt : found->second.answer;
}

void AgentHub::endAlert(std::uint32_t alertId)
{
    auto found = m_alerts.find(alertId);
    if (found == m_alerts.end())
        return;
    const AgentId agent = found->second.agent;
    const bool answered = found->second.answer.has_value();
    m_alerts.erase(found);
    // An alert that was already answered, or whose agent is gone, gets no withdrawal notice.
    if (!answered && connected(agent))
        send(agent, ap::AlertWithdrawn { alertId });
}

bool AgentHub::messageBox(std::optional<AgentId> id, const ap::MessageBox& box)
{
    std::vector<AgentId> targets;
    if (id) {
        if (connected(*id))
            targets.push_back(*id);
    } else {
        for (const auto& [other, agent] : m_agents)
            targets.push_back(other);
    }
    for (AgentId target : targets)
        send(target, box);
    // True means at least one send was attempted; a send that failed still counts.
    return !targets.empty();
}

std::optional<std::uint32_t> AgentHub::launch(AgentId id, const std::string& program, const std::string& argument)
{
    if (!connected(id))
        return std::nullopt;
    const std::uint32_t launchId = m_nextLaunch++;
    // serve() ends this launch with no error code once LaunchReportTime (10 s) has passed without
    // a LaunchResult.
    m_launches[launchId] = PendingLaunch { id, std::chrono::steady_clock::now() + LaunchReportTime };
    send(id, ap::Launch { launchId, program, argument });
    return launchId;
}

void AgentHub::send(AgentId id, const ap::Message& message)
{
    // With a null transport, sending does nothing; a refused send forgets the agent, which also
    // ends its pending launches.
    if (m_transport != nullptr && !m_transport->send(id, message))
        gone(id);
}

} // namespace vz::service

#pragma once

#include "common/program_launcher.h"
#include "service/session/agent_protocol.h"

#include <deque>
#include <functional>
#include <optional>

namespace vz::service {

// What the agent shows; the agent program implements it with widgets, tests record it.
// Nothing here may wait for a person: an alert is answered later through
// AgentSession::answerAlert.
class AgentView {
public:
    virtual ~AgentView() = default;
    virtual void showTrayState(const agent_protocol::TrayState& state) = 0;
    virtual void showAlert(std::uint32_t alertId, const AlertInputs& inputs) = 0;
    virtual void closeAlert(std::uint32_t alertId) = 0;
    virtual void showMessage(const agent_protocol::MessageBox& box) = 0;
    virtual void showCommandOutcome(std::uint32_t menuId, agent_protocol::CommandOutcome outcome) = 0;
};

// The agent's side of the conversation with the service, without any display: it
// shows what the service sends, starts the windowed program for it as the agent's own
// user in the agent's own session (its environment goes to the program), and sends
// the tray's commands and the alert's answer.
class AgentSession {
public:
    using Send = std::function<bool(const agent_protocol::Message&)>;

    AgentSession(AgentView& view, ProgramLauncher& launcher, Send send);

    // A new connection: says hello.
    bool connected();
    void handle(const agent_protocol::Message& message);

    // A tray menu command (Quit only after the person said yes).
    bool trayCommand(std::uint32_t menuId);
    bool answerAlert(std::uint32_t alertId, AlertChoice choice);

    const agent_protocol::TrayState& trayState() const { return m_state; }
    std::optional<std::uint32_t> openAlert() const { return m_openAlert; }

private:
    void launch(const agent_protocol::Launch& launch);
    void showNextAlert();

    AgentView& m_view;
    ProgramLauncher& m_launcher;
    Send m_send;
    agent_protocol::TrayState m_state;
    std::optional<std::uint32_t> m_openAlert;
    std::deque<agent_protocol::Alert> m_waitingAlerts;
};

} // namespace vz::service

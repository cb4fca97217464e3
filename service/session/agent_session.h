#pragma once

#include "common/program_launcher.h"
#include "service/session/agent_protocol.h"
#include "service/session/desktop_notices.h"
#include "service/session/scheduled_scan_watch.h"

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
    // A desktop notification; its "Open report" comes back through AgentSession::openReport.
    virtual void showNotice(const DesktopNotice& notice) = 0;
};

// The agent's side of the conversation with the service, without any display: it
// shows what the service sends, starts the windowed program for it as the agent's own
// user in the agent's own session (its environment goes to the program), and sends
// the tray's commands and the alert's answer. It tells the person of detections,
// failed updates and the end of the scheduled scans it started.
class AgentSession {
public:
    using Send = std::function<bool(const agent_protocol::Message&)>;

    // `installationFolder` holds the windowed program and the record files; empty: no
    // report to open and no scan's end to watch.
    AgentSession(AgentView& view, ProgramLauncher& launcher, Send send, std::string installationFolder = {});

    // A new connection: says hello.
    bool connected();
    void handle(const agent_protocol::Message& message);

    // A tray menu command (Quit only after the person said yes).
    bool trayCommand(std::uint32_t menuId);
    bool answerAlert(std::uint32_t alertId, AlertChoice choice);

    // A notice's "Open report": the windowed program on its infections view.
    Result<void> openReport();
    // The desktop shows no tray (at start or since): said once.
    void noTray();
    // Looks whether the scheduled scan started last has ended; tells it when it has.
    void checkScheduledScan(std::chrono::steady_clock::time_point now);
    bool watchingScheduledScan() const { return m_scanWatch.watching(); }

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
    std::string m_installationFolder;
    ScheduledScanWatch m_scanWatch;
    bool m_noTrayTold = false;
};

} // namespace vz::service

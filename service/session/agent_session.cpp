/*
 * Runs the agent's half of the conversation with the service. handle() passes each incoming
 * message to the view, the launcher or the alert queue, while connected, trayCommand and
 * answerAlert send through the Send callback. m_openAlert holds the single alert on screen, and
 * showNextAlert moves the front of m_waitingAlerts into that slot whenever it is free. A
 * successfully launched scheduled scan arms m_scanWatch, which checkScheduledScan then polls for
 * the scan's end.
 */
#include "service/session/agent_session.h"

#include "service/scheduler/session_launcher.h"
#include "service/session/agent_names.h"

#include <cerrno>
#include <cstdlib>

namespace vz::service {

namespace ap = agent_protocol;

AgentSession::AgentSession(AgentView& view, ProgramLauncher& launcher, Send send, std::string installationFolder)
    : m_view(view)
    , m_launcher(launcher)
    , m_send(std::move(send))
    , m_installationFolder(std::move(installationFolder))
    , m_scanWatch(records::RecordLocation(m_installationFolder))
{
    // The slash lets openReport join the folder and the program name by plain concatenation; an
    // empty folder stays empty and so keeps meaning no folder, and m_scanWatch was already built
    // from the folder without the slash.
    if (!m_installationFolder.empty() && m_installationFolder.back() != '/')
        m_installationFolder += '/';
}

bool AgentSession::connected()
{
    // A new connection starts with no alert open or waiting: alerts from the previous connection
    // are dropped without any answer being sent.
    m_openAlert.reset();
    m_waitingAlerts.clear();
    return m_send(ap::Hello {});
}

void AgentSession::handle(const ap::Message& message)
{
    if (const auto* state = std::get_if<ap::TrayState>(&message)) {
        m_state = *state;
        m_view.showTrayState(m_state);
    } else if (const auto* alert = std::get_if<ap::Alert>(&message)) {
        // One alert shown at a time; one that comes while another is open (another
        // infected open while the person decides) waits its turn behind it.
        m_waitingAlerts.push_back(*alert);
        showNextAlert();
    } else if (const auto* withdrawn = std::get_if<ap::AlertWithdrawn>(&message)) {
        // A withdrawn alert that is on screen is closed and the next waiting one takes its place;
        // a waiting one is just removed; an unknown id changes nothing.
        if (m_openAlert == withdrawn->alertId) {
            m_openAlert.reset();
            m_view.closeAlert(withdrawn->alertId);
            showNextAlert();
        } else {
            std::erase_if(m_waitingAlerts, [&](const ap::Alert& waiting) { return waiting.alertId == withdrawn->alertId; });
        }
    } else if (const auto* box = std::get_if<ap::MessageBox>(&message)) {
        m_view.showMessage(*box);
    } else if (const auto* launchRequest = std::get_if<ap::Launch>(&message)) {
        launch(*launchRequest);
    } else if (const auto* answer = std::get_if<ap::TrayCommandAnswer>(&message)) {
        m_view.showCommandOutcome(answer->menuId, answer->outcome);
    } else if (const auto* detection = std::get_if<ap::Detection>(&message)) {
        m_view.showNotice(detectionNotice(*detection));
    } else if (const auto* failed = std::get_if<ap::UpdateFailed>(&message)) {
        m_view.showNotice(updateFailedNotice(*failed));
    }
    // What only agents send is not for an agent: ignored.
}

void AgentSession::launch(const ap::Launch& request)
{
    std::vector<std::string> arguments;
    if (!request.argument.empty())
        arguments.push_back(request.argument);
    // The program inherits the agent's user, groups, folder and session environment.
    auto started = m_launcher.startHidden(request.program, arguments, {});
    std::uint32_t code = 0;
    // A failed start reports its error code, or EIO when that code is 0, so the service never
    // reads a failure as code 0.
    if (!started)
        code = started.error().code != 0 ? static_cast<std::uint32_t>(started.error().code) : static_cast<std::uint32_t>(EIO);
    m_send(ap::LaunchResult { request.launchId, code });
    // A scheduled scan: its end is told from the scan log it writes.
    if (started && request.argument.starts_with(StartScheduleArgument) && !m_installationFolder.empty())
        m_scanWatch.started(std::chrono::steady_clock::now());
}

Result<void> AgentSession::openReport()
{
    if (m_installationFolder.empty())
        return Error::fromErrno("openReport", ENOENT);
    return m_launcher.startHidden(m_installationFolder + std::string(WindowedProgramName), { std::string(InfectionLogsArgument) }, {});
}

void AgentSession::noTray()
{
    if (m_noTrayTold)
        return;
    m_noTrayTold = true;
    m_view.showNotice(noTrayNotice());
}

void AgentSession::checkScheduledScan(std::chrono::steady_clock::time_point now)
{
    if (auto end = m_scanWatch.check(now))
        m_view.showNotice(scanFinishedNotice(*end));
}

bool AgentSession::trayCommand(std::uint32_t menuId)
{
    return m_send(ap::TrayCommand { menuId });
}

bool AgentSession::answerAlert(std::uint32_t alertId, AlertChoice choice)
{
    // An answer for any alert other than the one on screen is refused without sending. Otherwise
    // the slot is freed and the next alert is shown, whether or not the send succeeded.
    if (m_openAlert != alertId)
        return false;
    m_openAlert.reset();
    const bool sent = m_send(ap::AlertAnswer { alertId, choice });
    showNextAlert();
    return sent;
}

void AgentSession::showNextAlert()
{
    if (m_openAlert || m_waitingAlerts.empty())
        return;
    const ap::Alert next = m_waitingAlerts.front();
    m_waitingAlerts.pop_front();
    m_openAlert = next.alertId;
    m_view.showAlert(next.alertId, next.inputs);
}

} // namespace vz::service

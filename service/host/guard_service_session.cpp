// The guard service's side of the users' sessions: the tray state and commands, the
// alert, and the windowed program started in a session. The session agents show all
// of it; this is what the service decides.
#include "service/host/guard_service.h"

#include "common/lang/local_text.h"
#include "common/printable_text.h"
#include "common/schedule/schedule_format.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "service/session/agent_names.h"

#include <cstdio>
#include <cstring>

namespace vz::service {

namespace ap = agent_protocol;

namespace {

constexpr std::string_view kGuardCaption = "Vantrelo Vodazedad Guard";
// What "flags1" reads as when it was never stored: updates on, code 12.
constexpr std::string_view kUpdateFlagsDefault = "1000000000012";

const char* choiceName(AlertChoice choice)
{
    switch (choice) {
    case AlertChoice::Delete: return "Delete";
    case AlertChoice::RepairFile: return "Repair File";
    case AlertChoice::BlockAccess: return "Block Access";
    case AlertChoice::Ignore: return "Ignore";
    }
    return "?";
}

// A text cut to the protocol's bound for it: a longer one would be no valid message.
std::string bounded(std::string text, std::uint32_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace

void GuardService::serveBetweenRequests()
{
    m_ports.window.serveWaiting([this](const ReceivedCommand& received) { return handleCommand(received); });
    adoptReloadedEngine();
    sharedEngineRestarted();
    m_hub.serve(std::chrono::milliseconds(0));
    // The update's end is noticed here (a look at the child, no wait), not only when
    // the schedule asks for the next one.
    if (m_updateRunning)
        updateRunning();
    if (const std::uint64_t now = m_ports.clock.tickMs(); now >= m_nextTick) {
        m_scheduler.tick();
        m_nextTick = now + SchedulerRunner::TickInterval.count();
    }
    if (m_ports.clock.tickMs() >= m_nextProtectionCheck)
        checkProtection();
    publishTrayState();
}

void GuardService::checkProtection()
{
    // A shared engine that ended or was stopped while it served is started again (a
    // load of real-size definitions holds this thread for seconds; the driver holds
    // the opens meanwhile). One that never started, or was stopped on purpose, is not.
    if (m_sharedEnginePid.load() != 0)
        restartSharedEngine();
    m_protecting = status().protecting();
    m_nextProtectionCheck = m_ports.clock.tickMs() + static_cast<std::uint64_t>(kProtectionCheck.count());
}

void GuardService::publishTrayState()
{
    // The hub sends only what changed.
    m_hub.setTrayState(ap::TrayState { guardWanted(), m_inAlert, m_scheduler.table()[UpdateEntry].active, m_protecting });
}

ap::CommandOutcome GuardService::trayCommand(AgentId agent, const AgentPeer& peer, std::uint32_t menuId)
{
    const CommandSender sender { peer.uid, peer.gid, peer.pid, peer.groups };
    if (!mayRunTrayCommand(menuId, sender, m_options.administrators)) {
        std::fprintf(stderr, "QelAVSrv: refused tray command %u from uid %u (process %d): not an administrator\n", menuId, peer.uid,
            static_cast<int>(peer.pid));
        return ap::CommandOutcome::Refused;
    }
    switch (menuId) {
    case ap::MenuOpenMainProgram:
        return launchIn(agent, "") ? ap::CommandOutcome::Done : ap::CommandOutcome::Failed;
    case ap::MenuConfigureTaskplanner:
        return launchIn(agent, "-scheduler") ? ap::CommandOutcome::Done : ap::CommandOutcome::Failed;
    case ap::MenuAutomaticUpdates:
        return switchAutomaticUpdates();
    case ap::MenuGuard:
        return switchGuard();
    case ap::MenuQuit:
        std::fprintf(stderr, "QelAVSrv: quit from the tray of uid %u\n", peer.uid);
        quit();
        return ap::CommandOutcome::Done;
    default:
        return ap::CommandOutcome::Failed;
    }
}

ap::CommandOutcome GuardService::switchGuard()
{
    const bool on = !guardWanted();
    setGuardWanted(on);
    if (!(on ? m_link.guardOn() : m_link.guardOff()))
        std::fputs("QelAVSrv: the driver did not take the guard's switch from the tray\n", stderr);
    // The guard is switched all the same when the value cannot be stored.
    if (!m_settings.WriteGuardActive(on ? "1" : "0"))
        m_ui.messageBox("Error creating key", kGuardCaption, MessageIcon::Error, MessageButtons::Ok);
    std::fprintf(stderr, "QelAVSrv: guard %s from the tray\n", on ? "on" : "off");
    notify(kNoticeGuardSwitched);
    checkProtection();
    publishTrayState();
    return ap::CommandOutcome::Done;
}

ap::CommandOutcome GuardService::switchAutomaticUpdates()
{
    auto key = m_ports.registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
    if (!key) {
        std::fprintf(stderr, "QelAVSrv: the schedules cannot be written: %s\n", key.error().text().c_str());
        return ap::CommandOutcome::Failed;
    }
    std::string stored(kUpdateFlagsDefault);
    if (auto value = (*key)->query(schedule::flagsValueName(UpdateEntry)); value && value->type == RegType::String)
        stored = value->text;
    const bool on = !m_scheduler.table()[UpdateEntry].active;
    const std::string written = (on ? "1" : "0") + (stored.empty() ? std::string() : stored.substr(1));
    if (auto set = (*key)->set(schedule::flagsValueName(UpdateEntry), RegValue::string(written)); !set) {
        std::fprintf(stderr, "QelAVSrv: the schedules cannot be written: %s\n", set.error().text().c_str());
        return ap::CommandOutcome::Failed;
    }
    m_scheduler.loadTable();
    std::fprintf(stderr, "QelAVSrv: automatic updates %s from the tray\n", on ? "on" : "off");
    notify(kNoticeUpdatesSwitched);
    publishTrayState();
    return ap::CommandOutcome::Done;
}

void GuardService::notify(std::uint32_t notice)
{
    // Only a window that is there hears of it.
    if (!m_notifyWindow.empty() && !m_ports.notices.postCommand(m_notifyWindow, notice))
        std::fprintf(stderr, "QelAVSrv: the window of vodazedad is gone; notice %u not posted\n", notice);
}

void GuardService::launch(std::string_view argument)
{
    // The first session's agent, as the first shell of the process list was.
    launchIn(m_hub.firstAgent(), argument);
}

bool GuardService::launchIn(std::optional<AgentId> agent, std::string_view argument)
{
    const std::string shown = printableText(argument);
    if (!agent || !m_hub.connected(*agent)) {
        std::fprintf(stderr, "QelAVSrv: no user session to start vodazedad %s in\n", shown.c_str());
        return false;
    }
    // The guard stays on for a start: the program's own files lie in the installation
    // folder and its libraries under /usr, which are never tested, and what else it
    // opens is its user's business like any other program's. Switching the guard off
    // until an agent reports would let any user keep it off for everyone by asking.
    // One start at a time in a session keeps the hub's waiting starts few.
    for (const auto& [id, owner] : m_launches) {
        if (owner == *agent)
            return false;
    }
    const auto launchId = m_hub.launch(*agent, m_installationFolder + std::string(WindowedProgramName), std::string(argument));
    if (!launchId)
        return false;
    m_launches[*launchId] = *agent;
    const AgentPeer* peer = m_hub.peer(*agent);
    std::fprintf(stderr, "QelAVSrv: starting vodazedad %s in the session of uid %u\n", shown.c_str(), peer != nullptr ? peer->uid : 0u);
    return true;
}

void GuardService::launchEnded(std::uint32_t launchId, AgentId agent, std::optional<std::uint32_t> errorCode)
{
    if (m_launches.erase(launchId) == 0)
        return;
    if (!errorCode) {
        std::fputs("QelAVSrv: the session agent did not report the start of vodazedad\n", stderr);
        return;
    }
    if (*errorCode == 0)
        return;
    std::fprintf(stderr, "QelAVSrv: vodazedad did not start: %s\n", std::strerror(static_cast<int>(*errorCode)));
    // A start may end while an alert is open: its agent keeps the alert's messages.
    const std::optional<AgentId> before = m_ui.target();
    m_ui.setTarget(agent);
    m_ui.messageBox("Error Creating Process!", "TEST", MessageIcon::None, MessageButtons::Ok);
    m_ui.setTarget(before);
}

AlertChoice GuardService::showAlert(const AlertInputs& inputs)
{
    const std::optional<std::uint32_t> opener = m_ports.processUsers.userOf(inputs.openerPid);
    m_openerUsers[inputs.openerPid] = opener;
    // The alert names the file and its folder: only the opener and the installation's
    // administrators may see it. With none of them there, no one waits for an answer.
    const std::optional<AgentId> agent = m_hub.alertAgentFor(opener, m_options.administrators);
    if (!agent) {
        std::fprintf(stderr, "QelAVSrv: no session agent of %s or of an administrator to show the alert; Block Access stands\n",
            opener ? ("uid " + std::to_string(*opener)).c_str() : "the unknown opener");
        return AlertChoice::BlockAccess;
    }
    if (m_alertDepth >= kMaxAlertsAtOnce) {
        std::fprintf(stderr, "QelAVSrv: %d alerts wait already; Block Access stands for this one\n", m_alertDepth);
        return AlertChoice::BlockAccess;
    }
    const std::uint32_t alertId = m_hub.startAlert(*agent, inputs);
    m_ui.setTarget(*agent);
    ++m_alertDepth;
    m_inAlert = true;
    publishTrayState();
    // The service keeps serving its window, its agents and its timer while the person
    // decides; the driver holds this open meanwhile.
    const std::uint64_t deadline = m_ports.clock.tickMs() + static_cast<std::uint64_t>(kAlertAnswerTime.count());
    std::optional<AlertChoice> choice;
    while (!m_quit.load()) {
        serveBetweenRequests();
        choice = m_hub.alertAnswer(alertId);
        if (choice || !m_hub.connected(*agent) || m_ports.clock.tickMs() >= deadline)
            break;
        // A daemon lost meanwhile is linked again now, not after the alert: the guard
        // must not wait for the person (the open of this alert went with the daemon).
        if (m_link.broken()) {
            relinkDaemon();
            continue;
        }
        // Other opens go on being asked about meanwhile (this one is set aside).
        if (m_link.waitForRequest(kAlertLook)) {
            serveDriverRequest();
            continue;
        }
        m_hub.serve(kAlertLook);
        if ((choice = m_hub.alertAnswer(alertId)))
            break;
    }
    m_hub.endAlert(alertId);
    m_inAlert = --m_alertDepth > 0;
    m_ui.setTarget(*agent);
    publishTrayState();
    if (!choice) {
        std::fputs("QelAVSrv: the alert was not answered; Block Access stands\n", stderr);
        return AlertChoice::BlockAccess;
    }
    const AgentPeer* peer = m_hub.peer(*agent);
    std::fprintf(stderr, "QelAVSrv: alert answered %s in the session of uid %u\n", choiceName(*choice), peer != nullptr ? peer->uid : 0u);
    const CommandSender chooser = peer != nullptr ? CommandSender { peer->uid, peer->gid, peer->pid, peer->groups } : CommandSender { 65534, 65534, 0, {} };
    if (!mayChoose(*choice, chooser, opener, inputs.fileOwner, m_options.administrators)) {
        std::fprintf(stderr, "QelAVSrv: uid %u may not choose %s for a file of uid %u opened by %s; Block Access stands\n", chooser.uid,
            choiceName(*choice), inputs.fileOwner, opener ? ("uid " + std::to_string(*opener)).c_str() : "an unknown user");
        return AlertChoice::BlockAccess;
    }
    return *choice;
}

void GuardService::tellDetection(const DetectionReport& report)
{
    // The opener's user as the alert found it: a refused open may have ended its
    // process since.
    std::optional<std::uint32_t> opener;
    if (auto known = m_openerUsers.find(report.openerPid); known != m_openerUsers.end()) {
        opener = known->second;
        m_openerUsers.erase(known);
    } else {
        opener = m_ports.processUsers.userOf(report.openerPid);
    }
    const std::vector<AgentId> told = m_hub.detectionAgentsFor(opener, m_options.administrators);
    m_hub.tell(told, ap::Detection { bounded(report.path, ap::MaxPathText), bounded(report.virusName, ap::MaxVirusText), report.action });
    if (m_ports.systemLog != nullptr) {
        const char* action = "denied";
        const char* done = "the open was refused";
        switch (report.action) {
        case DetectionAction::AccessDenied: break;
        case DetectionAction::Deleted: action = "deleted", done = "the file was deleted"; break;
        case DetectionAction::Repaired: action = "repaired", done = "the file was repaired"; break;
        case DetectionAction::LetThrough: action = "ignored", done = "the open was let through (Ignore was chosen)"; break;
        }
        const std::string user = opener ? std::to_string(*opener) : std::string("unknown");
        m_ports.systemLog->write({ SystemLogEntry::Priority::Warning,
            report.virusName + " found in " + report.path + " (opened by uid " + user + "): " + done,
            { { "PATH", report.path }, { "VIRUS", report.virusName }, { "ACTION", action }, { "USER", user },
                { "PID", std::to_string(report.openerPid) } } });
    }
}

void GuardService::updateEnded(int exitCode)
{
    if (exitCode == 0)
        return;
    // The update writes why it failed beside "lastupdate"; a program that ended before
    // it could (killed, or its start failed) leaves only its status.
    std::string reason;
    const schedule::UpdateState state = schedule::readUpdateState(m_ports.registry);
    if (state.lastFailed && !state.reason.empty() && state.lastTry != m_updateTriedBefore)
        reason = state.reason;
    else if (exitCode == 1)
        reason = LocalText("updaterestored", "The engine did not start with the new definitions: the previous ones were put back.");
    else
        reason = LocalText("updateexit", "The update program ended with status ") + std::to_string(exitCode) + ".";
    std::fprintf(stderr, "QelAVSrv: the signature update failed (status %d): %s\n", exitCode, printableText(reason).c_str());
    if (m_ports.systemLog != nullptr)
        m_ports.systemLog->write({ SystemLogEntry::Priority::Error, "the signature update failed: " + reason,
            { { "ACTION", "update-failed" }, { "REASON", reason }, { "EXIT_STATUS", std::to_string(exitCode) } } });
    // What the guard protects with concerns everyone at the machine, like the tray's icon.
    m_hub.tell(m_hub.agents(), ap::UpdateFailed { bounded(reason, ap::MaxReasonText) });
}

} // namespace vz::service

/*
 * Derives what the tray shows from the service's TrayState: the icon, the status line, the menu
 * with its check marks, and the text for a command's outcome, all localized through LocalText.
 */
#include "service/session/tray_menu.h"

#include "common/lang/local_text.h"

namespace vz::service {

namespace ap = agent_protocol;

TrayIcon trayIconFor(const ap::TrayState& state)
{
    // An alert overrides everything else. Otherwise the shield is green only when the guard is
    // both switched on and protecting, so a guard that is on but not protecting shows grey.
    if (state.alerting)
        return TrayIcon::Alert;
    return state.guard && state.protecting ? TrayIcon::GuardOn : TrayIcon::GuardOff;
}

std::string trayStatusText(const ap::TrayState& state)
{
    if (!state.guard)
        return LocalText("trayguardoff", "The guard is switched off: your system is not protected.");
    if (!state.protecting)
        return LocalText("traynotprotected", "The guard is switched on but is not protecting your system. Open the main program to see why.");
    return LocalText("trayprotected", "Your system is protected.");
}

std::vector<TrayMenuItem> trayMenu(const ap::TrayState& state)
{
    // Separators have id 0 and no text; only the updates and guard items are checkable, and their
    // check marks come from the state.
    return {
        { ap::MenuOpenMainProgram, LocalText("menu_opengui", "Open Main Program"), false, false },
        { ap::MenuConfigureTaskplanner, LocalText("menu_openscheduler", "Configure Taskplanner"), false, false },
        { 0, {}, false, false },
        { ap::MenuAutomaticUpdates, LocalText("menu_sigupd", "Automatic Signature Updates"), true, state.automaticUpdates },
        { ap::MenuGuard, LocalText("menu_guard", "Guard"), true, state.guard },
        { 0, {}, false, false },
        { ap::MenuQuit, LocalText("menu_quit", "Quit"), false, false },
    };
}

std::string serviceNotRunningText()
{
    return LocalText("trayservicedown", "The guard service is not running");
}

std::string quitQuestion()
{
    return LocalText("quitmsg", "Do you really want to stop protecting your system ?");
}

std::string commandOutcomeText(std::uint32_t menuId, ap::CommandOutcome outcome)
{
    switch (outcome) {
    case ap::CommandOutcome::Done:
        return {};
    case ap::CommandOutcome::Refused:
        return LocalText("trayrefused", "Only an administrator of Vantrelo Vodazedad may do this.");
    case ap::CommandOutcome::Failed:
        // A failed start of the main program or the task planner is reported as a start already
        // under way; any other failure says the service could not do it.
        if (menuId == ap::MenuOpenMainProgram || menuId == ap::MenuConfigureTaskplanner)
            return LocalText("traybusy", "The program is being started already.");
        return LocalText("trayfailed", "The guard service could not do this.");
    }
    return {};
}

} // namespace vz::service

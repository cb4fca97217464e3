/*
 * Maps command codes and tray menu ids to who may use them, and checks a sender against that
 * level. Only the "Anyone" level skips the identity check. Alert choices have their own rules: a
 * non-administrator's choice is allowed by comparing their uid with the opener's or the file
 * owner's.
 */
#include "service/host/command_permissions.h"

#include "common/administrators.h"
#include "common/service_command.h"
#include "service/session/agent_protocol.h"

namespace vz::service {

CommandAccess accessOf(std::uint32_t code)
{
    switch (code) {
    case service_command::NotifyWindow:
    case service_command::SchedulesChanged:
    case service_command::GuardStatus:
        return CommandAccess::Anyone;
    default:
        return CommandAccess::Administrators;
    }
}

namespace {

// Anyone passes without looking at the sender; otherwise isAdministrator decides from uid, gid and
// groups, given the optional group.
bool allowed(CommandAccess access, const CommandSender& sender, std::optional<std::uint32_t> administrators)
{
    return access == CommandAccess::Anyone || isAdministrator(UserIdentity { sender.uid, sender.gid, sender.groups }, administrators);
}

} // namespace

bool mayRun(std::uint32_t code, const CommandSender& sender, std::optional<std::uint32_t> administrators)
{
    return allowed(accessOf(code), sender, administrators);
}

bool mayChoose(AlertChoice choice, const CommandSender& chooser, std::optional<std::uint32_t> opener, std::uint32_t fileOwner,
    std::optional<std::uint32_t> administrators)
{
    if (allowed(CommandAccess::Administrators, chooser, administrators))
        return true;
    switch (choice) {
    case AlertChoice::BlockAccess:
        return true;
    case AlertChoice::Ignore:
        // An unknown opener refuses Ignore, as does any opener of another uid.
        return opener && *opener == chooser.uid;
    case AlertChoice::Delete:
    case AlertChoice::RepairFile:
        return fileOwner == chooser.uid;
    }
    // Reached only for a value outside the enumerators: refused.
    return false;
}

CommandAccess trayCommandAccess(std::uint32_t menuId)
{
    switch (menuId) {
    case agent_protocol::MenuOpenMainProgram:
    case agent_protocol::MenuConfigureTaskplanner:
        return CommandAccess::Anyone;
    default:
        return CommandAccess::Administrators;
    }
}

bool mayRunTrayCommand(std::uint32_t menuId, const CommandSender& sender, std::optional<std::uint32_t> administrators)
{
    return allowed(trayCommandAccess(menuId), sender, administrators);
}

} // namespace vz::service

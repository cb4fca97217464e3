#include "service/host/command_permissions.h"

#include "common/service_command.h"

#include <algorithm>

namespace vz::service {

CommandAccess accessOf(std::uint32_t code)
{
    switch (code) {
    case service_command::NotifyWindow:
    case service_command::SchedulesChanged:
        return CommandAccess::Anyone;
    default:
        return CommandAccess::Administrators;
    }
}

bool mayRun(std::uint32_t code, const CommandSender& sender, std::optional<std::uint32_t> administrators)
{
    if (accessOf(code) == CommandAccess::Anyone || sender.uid == 0)
        return true;
    if (!administrators)
        return false;
    return sender.gid == *administrators
        || std::find(sender.groups.begin(), sender.groups.end(), *administrators) != sender.groups.end();
}

} // namespace vz::service

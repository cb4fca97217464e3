#pragma once

#include "service/session/tray_menu.h"

#include <functional>

class QMenu;

namespace vz::agent {

// Fills the tray's menu with its seven items for the state: checks as the service
// says, everything greyed out while there is no connection to the service.
void fillTrayMenu(QMenu& menu, const service::agent_protocol::TrayState& state, bool connected,
    const std::function<void(std::uint32_t menuId)>& chosen);

} // namespace vz::agent

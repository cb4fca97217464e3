#pragma once

#include "service/session/tray_menu.h"

#include <QIcon>

namespace vz::agent {

// The tray's three pictures, drawn here at every size a panel asks for: a shield,
// green with a tick while the guard protects, grey and crossed while it does not, red
// with an exclamation mark while an alert is on screen.
QIcon trayIcon(service::TrayIcon which);

} // namespace vz::agent

#pragma once

#include "common/service_manager.h"

#include <memory>

namespace vz::platform {

// The machine's service manager: systemd when it runs (/run/systemd/system is a
// folder, as sd_booted tells), else start-stop-daemon with its default folders.
std::unique_ptr<ServiceManager> machineServiceManager();

// Whether systemd is the machine's service manager (as sd_booted tells).
bool systemdRuns();

// Whether the machine's system bus (D-Bus) listens: systemd-run --wait talks to systemd
// through it, where systemctl needs only systemd's own socket.
bool systemBusRuns();

// Whether this process may install and start the machine's services: root only (the
// service manager's folders and systemctl are root's).
bool processMayManageServices();

} // namespace vz::platform

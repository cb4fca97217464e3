#pragma once

#include "common/service_manager.h"

#include <memory>

namespace vz::platform {

// The machine's service manager: systemd when it runs (/run/systemd/system is a
// folder, as sd_booted tells), else start-stop-daemon with its default folders.
std::unique_ptr<ServiceManager> machineServiceManager();

} // namespace vz::platform

#pragma once

#include "common/service_manager.h"

#include <vector>

namespace vz {

// What the guard's processes may do at most where a service manager sandboxes them
// (docs/install.md, "The units' sandboxes"). Each keeps root only for what its work
// needs; the reasons stand beside the settings.

// The guard service zuZozuz: it deletes, quarantines and repairs infected files
// wherever the guard finds them, so it writes the whole machine but /usr (never
// tested) and keeps the machine's /tmp and homes.
std::vector<SandboxSetting> guardServiceSandbox();

// The interception daemon QelAVMon: it stays in the machine's mount namespace, since
// its marks of network file systems are marks of mounts, and a mount namespace of its
// own would hold copies of the mounts that the machine's opens never pass.
std::vector<SandboxSetting> interceptionDaemonSandbox();

// The signature update run by the service: the only one with Internet sockets; it
// writes the variable data and the runtime folder, and reads the rest.
std::vector<SandboxSetting> signatureUpdateSandbox();

} // namespace vz

#pragma once

#include "common/result.h"
#include "common/service_manager.h"

#include <string>
#include <string_view>
#include <vector>

namespace vz::platform {

inline constexpr const char* SystemdRunTool = "/usr/bin/systemd-run";

// The command line that runs `argv` as a transient service of systemd with the given
// sandbox and environment ("NAME=value"), waits for its end and exits with its exit
// status (systemd-run --wait), its standard input, output and error those of the
// caller (--pipe), the unit unloaded afterwards even when it failed (--collect).
// systemd expands "$NAME" in a transient service's arguments, so each '$' of an
// argument is doubled. EINVAL for an invalid sandbox setting or environment entry, a
// program that is not an absolute path, or text holding a NUL, CR or LF.
Result<std::vector<std::string>> transientServiceCommand(const std::vector<std::string>& argv, std::string_view description,
    const std::vector<SandboxSetting>& sandbox, const std::vector<std::string>& environment);

} // namespace vz::platform

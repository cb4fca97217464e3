#pragma once

#include "common/service_command.h"
#include "vodazedad/shell/instance_section.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// A second start and the main window already running for the same user. `ownWindows`
// reaches only endpoints this user holds, so a handle another user put into the
// section, or a window of theirs under our handle's title, is never a running window.

// The handle at offset 0 of the section when its window answers the probe (an empty
// data message, answered 1 by a live main window); 0 for none, a stale handle of an
// instance that is gone, or a window that is not this user's.
std::uint32_t runningWindowOf(const InstanceSection& section, WindowChannel& ownWindows);

// Copies the command line into the section, brings the window to the front and posts
// it the command (none without a switch). False when the window could not be reached
// (it went meanwhile): nothing was handed over and the start does its own work.
bool handOverTo(InstanceSection& section, WindowChannel& ownWindows, std::uint32_t window, const std::string& commandLine,
    std::optional<std::uint32_t> command);

// The scan form's hand-over: "--scan" into the section (its 255 bytes could not hold
// the paths), the window to the front, then the paths as one data message
// (`encodeScanHandOver`). True only when the window took the paths (answered 1).
bool handOverScanTo(InstanceSection& section, WindowChannel& ownWindows, std::uint32_t window,
    const std::vector<std::uint8_t>& scanMessage);

} // namespace vz

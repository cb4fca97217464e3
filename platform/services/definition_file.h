#pragma once

#include "common/service_manager.h"

#include <string>
#include <string_view>

namespace vz::platform {

// The start-stop-daemon adapter's record of one service: a text of "key=value" lines
// (format, name, displayName, description, program, startAtBoot, then one line per
// argument, environment entry and `after` name, in order). Only valid definitions
// are written (validateServiceDefinition).
std::string formatDefinitionFile(const ServiceDefinition& service);

// Reads a definition file back. The text is hostile: anything but exactly what
// formatDefinitionFile writes for a valid definition named `expectedName` (an
// unknown or repeated key, a missing line end, a NUL, a bad field) is Error EBADMSG.
Result<ServiceDefinition> parseDefinitionFile(std::string_view text, std::string_view expectedName);

} // namespace vz::platform

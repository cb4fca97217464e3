#pragma once

#include "common/administrators.h"

#include <optional>

namespace vz::platform {

// This process's effective user and group and its supplementary groups.
UserIdentity processIdentity();

// The id of the administrators' group (AdministratorsGroup); nothing when the machine
// has no such group.
std::optional<std::uint32_t> administratorsGroupId();

// Whether this process runs as one of the installation's administrators.
bool processIsAdministrator();

} // namespace vz::platform

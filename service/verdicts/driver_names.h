#pragma once

#include "common/drives.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::service {

// The real path of a name in the driver's form ("G:\dir\a.exe": the drive letter, ":"
// and the path below the drive's root with "\" separators). Nothing for a letter no
// drive has, or a name not of that form.
std::optional<std::string> nativePathOf(std::string_view driverName, const std::vector<Drive>& drives);

} // namespace vz::service

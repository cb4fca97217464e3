#pragma once

#include "common/drives.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::service {

// The real path of a name in the driver's form ("G:\dir\a.exe": the drive letter, ":"
// and the path below the drive's root with "\" separators; a "\" of a file's own name
// is written "/"). Nothing for a letter no drive has, or a name not of that form. A
// shortened name (isShortenedDriverName) gives a path that starts with the file's
// real folders and holds the mark "//.../" where a part was left out.
std::optional<std::string> nativePathOf(std::string_view driverName, const std::vector<Drive>& drives);

// True for a name the driver shortened to fit its request: the file cannot be reached
// by it, and another file could lie at the path it gives.
bool isShortenedDriverName(std::string_view driverName);

} // namespace vz::service

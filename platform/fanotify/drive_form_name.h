#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::platform {

// The name of a file below its drive as the guard driver writes it after the drive
// letter: "\" separators from the drive's root ("/media/usb/dir/a.exe" on the drive
// rooted at "/media/usb/" is "\dir\a.exe"). `mountRoot` ends with "/". Nothing when
// the path does not lie below that root, or when it holds a "\" of its own, which the
// drive form could not tell from a separator.
std::optional<std::string> driveFormName(std::string_view realPath, std::string_view mountRoot);

} // namespace vz::platform

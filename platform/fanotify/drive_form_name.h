#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::platform {

// The name of a file below its drive as the guard driver writes it after the drive
// letter: "\" separators from the drive's root ("/media/usb/dir/a.exe" on the drive
// rooted at "/media/usb/" is "\dir\a.exe"). A "\" of a Linux file name is written "/",
// which no Linux file name holds, so every name is given and none is taken for
// another. A name that would not leave room for the drive within the driver's longest
// full name is shortened (driver::shortenedName). `mountRoot` ends with "/". Nothing
// when the path does not lie below that root.
std::optional<std::string> driveFormName(std::string_view realPath, std::string_view mountRoot);

// The name given to a file whose path the kernel cannot tell (it is longer than a
// path may be): driver::kUnknownName, which the driver examines whatever the file is
// and the service knows for a name that does not lead to the file.
std::string unknownDriveFormName();

} // namespace vz::platform

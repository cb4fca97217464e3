#include "platform/fanotify/drive_form_name.h"

#include <algorithm>

namespace vz::platform {

std::optional<std::string> driveFormName(std::string_view realPath, std::string_view mountRoot)
{
    if (mountRoot.empty() || mountRoot.back() != '/' || realPath.empty() || realPath.front() != '/')
        return std::nullopt;
    // The root itself ("/media/usb") as well as everything below it.
    std::string_view below;
    if (realPath.size() + 1 == mountRoot.size() && mountRoot.substr(0, realPath.size()) == realPath)
        below = "/";
    else if (realPath.substr(0, mountRoot.size()) == mountRoot)
        below = realPath.substr(mountRoot.size() - 1);
    else
        return std::nullopt;
    if (below.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string name(below);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace vz::platform

/*
 * Turns a path below a drive's mount root into the driver's backslash form of the name, and gives
 * the name used for a file whose path is unknown.
 */
#include "platform/fanotify/drive_form_name.h"

#include "driver/long_names.h"
#include "driver/name_builder.h"

namespace vz::platform {

namespace {

// The drive letter and ":" go before the name.
constexpr std::size_t kLongestDriveFormName = driver::kMaxFullNameLength - 2;

} // namespace

std::optional<std::string> driveFormName(std::string_view realPath, std::string_view mountRoot)
{
    if (mountRoot.empty() || mountRoot.back() != '/' || realPath.empty() || realPath.front() != '/')
        return std::nullopt;
    // The root itself ("/media/usb") as well as everything below it.
    std::string_view below;
    // A path one character shorter than the root is the root without its final "/": "/media/usb"
    // against "/media/usb/" becomes "\".
    if (realPath.size() + 1 == mountRoot.size() && mountRoot.substr(0, realPath.size()) == realPath)
        below = "/";
    else if (realPath.substr(0, mountRoot.size()) == mountRoot)
        below = realPath.substr(mountRoot.size() - 1);
    else
        return std::nullopt;
    std::string name(below);
    for (char& c : name) {
        if (c == '/')
            c = '\\';
        else if (c == '\\')
            c = '/';
    }
    return driver::shortenedName(name, kLongestDriveFormName);
}

std::string unknownDriveFormName()
{
    return std::string(driver::kUnknownName);
}

} // namespace vz::platform

/*
 * Maps a driver-form name to a real path by picking the drive of its upper-cased letter and
 * appending the rest to that drive's root with both separators swapped.
 */
#include "service/verdicts/driver_names.h"

#include "driver/long_names.h"

namespace vz::service {

std::optional<std::string> nativePathOf(std::string_view driverName, const std::vector<Drive>& drives)
{
    if (driverName.size() < 3 || driverName[1] != ':' || driverName[2] != '\\')
        return std::nullopt;
    char letter = driverName[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    for (const Drive& drive : drives) {
        if (drive.letter != letter || drive.root.empty() || drive.root.back() != '/')
            continue;
        std::string below(driverName.substr(3));
        // Swapping both ways restores a "/" of a file's own name: "G:\dir\a/b" under root
        // "/mnt/g/" gives "/mnt/g/dir/a\b".
        for (char& c : below) {
            if (c == '\\')
                c = '/';
            else if (c == '/')
                c = '\\';
        }
        return drive.root + below;
    }
    return std::nullopt;
}

bool isShortenedDriverName(std::string_view driverName)
{
    return driver::isShortenedName(driverName);
}

} // namespace vz::service

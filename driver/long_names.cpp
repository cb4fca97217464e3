#include "driver/long_names.h"

#include <algorithm>

namespace vz::driver {

namespace {

bool isUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string shortenedName(std::string_view name, std::size_t limit)
{
    if (name.size() <= limit)
        return std::string(name);

    const std::size_t lastSeparator = name.rfind('\\');
    const std::string_view file = lastSeparator == std::string_view::npos ? name : name.substr(lastSeparator + 1);
    const std::size_t tailLength = std::min({ file.size(), kKeptFileNameTail, limit / 2 });
    std::string_view tail = file.substr(file.size() - tailLength);
    for (int skipped = 0; skipped < 3 && !tail.empty() && isUtf8Continuation(tail.front()); ++skipped)
        tail.remove_prefix(1);

    // The beginning ends at a separator, and at the latest at the first mark.
    std::size_t startRoom = limit - kLeftOutMark.size() - tail.size();
    const std::size_t earlierMark = name.find("\\\\");
    if (earlierMark != std::string_view::npos && earlierMark + 1 < startRoom)
        startRoom = earlierMark + 1;
    const std::size_t startEnd = name.rfind('\\', startRoom - 1);
    const std::string_view start = startEnd == std::string_view::npos ? std::string_view() : name.substr(0, startEnd + 1);

    std::string shortened;
    shortened.reserve(1 + start.size() + kLeftOutMark.size() + tail.size());
    // Without a separator of its own the beginning is one, so the mark still follows one.
    shortened.append(start.empty() ? std::string_view("\\") : start);
    shortened.append(kLeftOutMark);
    shortened.append(tail);
    return shortened;
}

} // namespace vz::driver

/*
 * Builds the made-up process objects the guard driver reads, and fetches a process's command name
 * from /proc. makeProcessObject writes a name into a zeroed block at the fixed offset,
 * startProcessObject names "System" with it, and readCommandName fills a buffer the caller owns.
 */
#include "platform/fanotify/process_object.h"

#include "platform/linux/unique_fd.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr std::size_t kImageNameLength = 15;

} // namespace

std::vector<std::uint8_t> makeProcessObject(std::string_view imageName)
{
    // Zero-filled, so a name shorter than 15 bytes is followed by zeros, and a cut name still
    // leaves the byte after it zero.
    std::vector<std::uint8_t> body(kProcessObjectSize, 0);
    const std::size_t length = std::min(imageName.size(), kImageNameLength);
    std::copy_n(imageName.begin(), length, body.begin() + kProcessImageNameOffset);
    return body;
}

std::vector<std::uint8_t> startProcessObject()
{
    return makeProcessObject("System");
}

std::string_view readCommandName(std::int32_t pid, char (&buffer)[32])
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (got <= 0)
        return {};
    // The view points into the caller's buffer and is valid only while that buffer lives; 31 bytes
    // at most are read into it.
    std::string_view name(buffer, static_cast<std::size_t>(got));
    if (!name.empty() && name.back() == '\n')
        name.remove_suffix(1);
    return name;
}

} // namespace vz::platform

/*
 * Reads a process's real uid from the Uid: line of its /proc status file, taking only the first
 * number on that line. Any failure gives nothing.
 */
#include "platform/processes/proc_process_users.h"

#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vz::platform {

std::optional<std::uint32_t> ProcProcessUsers::userOf(std::int32_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const std::string path = m_proc + "/" + std::to_string(pid) + "/status";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    // The "Uid:" line comes within the first few hundred bytes.
    char text[4096];
    std::size_t size = 0;
    for (;;) {
        // Reads until end of file, an error, or 4095 bytes, keeping one byte free for the NUL that
        // ends the text.
        const ssize_t n = ::read(fd.get(), text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text - 1)
            break;
    }
    text[size] = '\0';
    // The leading newline makes "Uid:" match only at the start of a line.
    const char* line = std::strstr(text, "\nUid:");
    if (line == nullptr)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // strtoul skips the tab before the number. "Uid:\t1000\t1000\t1000\t1000" gives 1000, the
    // first and real id.
    const unsigned long uid = std::strtoul(line + 5, &end, 10);
    // No digits, an overflow, or a value above 32 bits gives nothing.
    if (end == line + 5 || errno != 0 || uid > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<std::uint32_t>(uid);
}

} // namespace vz::platform

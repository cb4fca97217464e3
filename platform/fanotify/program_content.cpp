/*
 * Tells whether an open descriptor holds an ELF file by checking its status, then reading its
 * first four bytes with pread.
 */
#include "platform/fanotify/program_content.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

bool startsLikeProgram(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && startsLikeProgram(fd, status);
}

bool startsLikeProgram(int fd, const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || status.st_size < 4)
        return false;
    unsigned char start[4] {};
    ssize_t got = -1;
    // Retries a read cut short by a signal; any other failure, or fewer than four bytes, gives
    // false.
    do
        got = ::pread(fd, start, sizeof start, 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof start) && start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F';
}

} // namespace vz::platform

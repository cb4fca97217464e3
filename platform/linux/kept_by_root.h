#pragma once

#include <sys/stat.h>

namespace vz::platform {

// Whether only root could change the content of the open regular file `fd` (status
// `status`, read from it): the file's own owner and mode (common/kept_by_root.h), on a
// file system that keeps its own files and whose storage no user can write beneath
// it: a loop device's backing file and a block device's node writable by root alone.
bool contentKeptByRoot(int fd, const struct stat& status);

// Whether only root could rename it (its content aside): it has one name, and its
// folder (the one that name lies in, found from the descriptor and checked to hold
// this very file) lets no one else rename it.
bool nameKeptByRoot(int fd, const struct stat& status);

} // namespace vz::platform

#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace vz::platform {

// A folder of root's held by descriptor, and what stood in its place before.
struct RootFolder {
    UniqueFd folder;
    // Empty when the folder was there and sound (or made now); otherwise what was found
    // under its name and moved away ("a folder of uid 65534", "a symbolic link", ...),
    // for the caller's log.
    std::string replaced;
};

// Opens the folder `path` as one only root can write: made with `mode` when missing;
// when its name holds anything else (a link, a file, a folder of another user or one
// others may write), that is moved out of the way and removed, and a new folder is
// made. Everything after opening the parent goes through descriptors, links never
// followed. A missing parent (the runtime folder) is made sticky and open to all.
// Only root may call it (EPERM otherwise).
Result<RootFolder> openRootFolder(const std::string& path, mode_t mode);

// The same, with a line on stderr ("`who`: PATH was ...; replaced by a folder of
// root's") when something was replaced.
Result<UniqueFd> openRootFolderLogged(const std::string& path, mode_t mode, std::string_view who);

} // namespace vz::platform

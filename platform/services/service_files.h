#pragma once

// What both adapters do with their folders: files that root reads back, so every
// step acts on the folder's descriptor and every file read is treated as hostile.
#include "common/result.h"
#include "platform/linux/unique_fd.h"

#include <string>
#include <string_view>

namespace vz::platform {

enum class MakeFolder { No, Yes };

// Opens a folder of the service manager: made 0755 with its missing parents when
// asked (a missing folder is otherwise ENOENT). The folder must not be a symbolic
// link, must belong to this process's user and must not be writable by group or
// others (EPERM), since whoever can write there chooses what root starts.
Result<UniqueFd> openServiceFolder(const std::string& path, MakeFolder make);

// Whether `name` exists in the folder (links not followed).
Result<bool> entryExists(int folder, const std::string& name);

// Writes `content` whole as `name` with mode 0644 through a temporary name; EEXIST,
// and nothing left behind, when `name` already exists.
Result<void> createFileWhole(int folder, const std::string& name, std::string_view content);

// Reads a regular file of at most `maxBytes` that belongs to this user or to root and
// is not writable by group or others. ENOENT when missing; anything else is an Error.
Result<std::string> readOwnFile(int folder, const std::string& name, std::size_t maxBytes);

// Deletes `name`; ENOENT when missing.
Result<void> removeEntry(int folder, const std::string& name);

} // namespace vz::platform

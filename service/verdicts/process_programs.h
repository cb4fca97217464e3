#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::service {

// A program file by its identity: the same file under any name, and no other file
// under the same name.
struct ProgramFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const ProgramFile&) const = default;
};

// Which program a running process runs, and which programs a folder holds.
class ProcessPrograms {
public:
    virtual ~ProcessPrograms() = default;
    // The file of the process's executable; nothing when the process is gone or its
    // executable cannot be told.
    virtual std::optional<ProgramFile> programOf(std::int32_t pid) const = 0;
    // The regular files directly in `folder` (links are not followed); empty when it
    // cannot be read.
    virtual std::vector<ProgramFile> filesIn(const std::string& folder) const = 0;
};

} // namespace vz::service

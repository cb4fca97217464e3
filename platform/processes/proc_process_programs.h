#pragma once

#include "service/verdicts/process_programs.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vz::platform {

// A process's program is the file /proc/PID/exe leads to (also when it has been
// deleted or replaced since the process started); a folder's files are looked at
// without following links, so a link to another program in the folder names nothing.
class ProcProcessPrograms final : public service::ProcessPrograms {
public:
    explicit ProcProcessPrograms(std::string procFolder = "/proc") : m_proc(std::move(procFolder)) {}

    std::optional<service::ProgramFile> programOf(std::int32_t pid) const override;
    std::vector<service::ProgramFile> filesIn(const std::string& folder) const override;

private:
    std::string m_proc;
    // The last folder listed, as it stood: its entries change only with the folder
    // (a file added, removed or renamed gives it another change time), so the guard
    // asks about it at every open without listing it each time.
    struct Listing {
        std::string folder;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changedNs = 0;
        std::int64_t modifiedNs = 0;
        std::vector<service::ProgramFile> files;
    };
    mutable std::mutex m_listingLock;
    mutable Listing m_listing;
};

} // namespace vz::platform

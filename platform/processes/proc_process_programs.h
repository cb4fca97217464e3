#pragma once

#include "service/verdicts/process_programs.h"

#include <string>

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
};

} // namespace vz::platform

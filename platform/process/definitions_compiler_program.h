#pragma once

#include "vodazedad/shell/update_ports.h"

#include <chrono>
#include <string>

namespace vz::platform {

// The installation's definitions compiler vodazedad-vdf run as a child for each
// compilation, so that its memory (every signature of the databases) is the
// system's again once it ends.
class ProgramDefinitionsCompiler final : public update::DefinitionsCompiler {
public:
    static constexpr std::chrono::seconds Limit { 1800 };

    explicit ProgramDefinitionsCompiler(std::string program)
        : m_program(std::move(program))
    {
    }

    // The failure's detail is the compiler's last complaint.
    Result<void> compile(const std::string& folder, const std::string& output) override;

private:
    std::string m_program;
};

} // namespace vz::platform

#include "platform/process/definitions_compiler_program.h"

#include "common/text.h"
#include "platform/process/child_process.h"

namespace vz::platform {

namespace {

// The compiler ends its complaint with a line of its own; notes before it say which
// files it left out.
std::string lastLine(const std::string& output)
{
    std::string trimmed = text::trim(output);
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

} // namespace

Result<void> ProgramDefinitionsCompiler::compile(const std::string& folder, const std::string& output)
{
    auto ran = runCapturingErrors({ m_program, "--from", folder, "--output", output }, Limit);
    if (!ran)
        return Error::withText(ran.error().call, ran.error().text());
    if (ran->exitCode != 0) {
        std::string complaint = lastLine(ran->errorOutput);
        if (complaint.empty())
            complaint = "the compiler ended with " + std::to_string(ran->exitCode);
        return Error::withText("vodazedad-vdf", complaint);
    }
    return Success {};
}

} // namespace vz::platform

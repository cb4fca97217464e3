#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"
#include "vodazedad/shell/instance_section.h"

#include <memory>
#include <string>

namespace vz::platform {

// The instance section of this process's user: the POSIX shared-memory object
// "/QelAvGUI-<uid>", or, when the runtime folder is relocated (tests, self-contained
// runs), the file "QelAvGUI-<uid>" of that folder, so that no test meets the machine's
// own section.
//
// A section belongs to one user: it is made with mode 0600, and an object found under
// its name with another owner, a mode that lets others in, of another kind than a plain
// object, or a link is never used: opening fails, and the program then starts as a
// first start without a section.
class SharedInstanceSection final : public InstanceSection {
public:
    // The section of this process's user, where this machine keeps it.
    static Result<std::unique_ptr<SharedInstanceSection>> open();
    // The section of this process's user as a file of `folder` (the runtime folder).
    static Result<std::unique_ptr<SharedInstanceSection>> openInFolder(const std::string& folder);
    // The section as the file at `path` (never through a link).
    static Result<std::unique_ptr<SharedInstanceSection>> openFile(const std::string& path);

    // "QelAvGUI-<uid>": the name of a user's section (as a shared-memory object with a
    // leading "/").
    static std::string nameFor(std::uint32_t uid);

    ~SharedInstanceSection() override;
    SharedInstanceSection(const SharedInstanceSection&) = delete;
    SharedInstanceSection& operator=(const SharedInstanceSection&) = delete;

    std::uint32_t windowHandle() const override;
    void setWindowHandle(std::uint32_t handle) override;
    std::string commandLine() const override;
    void setCommandLine(std::string_view text) override;

private:
    SharedInstanceSection(UniqueFd fd, unsigned char* bytes) : m_fd(std::move(fd)), m_bytes(bytes) {}
    static Result<std::unique_ptr<SharedInstanceSection>> map(UniqueFd fd);

    UniqueFd m_fd;
    unsigned char* m_bytes;
};

} // namespace vz::platform

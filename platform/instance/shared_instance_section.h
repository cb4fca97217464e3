#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"
#include "vodazedad/shell/instance_section.h"

#include <memory>
#include <string>

namespace vz::platform {

// The instance section as the POSIX shared-memory object "/QelAvGUI" (mode 0666, open
// to every user), or, when the runtime folder is relocated (tests, self-contained runs),
// the file "QelAvGUI" of that folder, so that no test meets the machine's own section.
class SharedInstanceSection final : public InstanceSection {
public:
    static constexpr const char* SharedMemoryName = "/QelAvGUI";

    // Creates or opens the section where this machine keeps it.
    static Result<std::unique_ptr<SharedInstanceSection>> open();
    // Creates or opens the section as a file at `path` (never through a link).
    static Result<std::unique_ptr<SharedInstanceSection>> openFile(const std::string& path);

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

#pragma once

#include "vodazedad/shell/autostart.h"

#include <string>

namespace vz::platform {

// Autostart entries as XDG desktop entries "<name>.desktop" in one autostart folder:
// machine-wide the first folder of $XDG_CONFIG_DIRS (else /etc/xdg) + "/autostart",
// which every desktop reads at each user's logon. An entry is written whole through a
// temporary name and a rename; the folder is made (0755) when missing, not its parents.
class XdgAutostart final : public AutostartEntries {
public:
    explicit XdgAutostart(std::string folder);
    static std::string machineFolder();

    Result<void> write(const std::string& name, const std::string& program, const std::vector<std::string>& arguments) override;
    Result<void> remove(const std::string& name) override;

    // The desktop entry's text for a program and its arguments.
    static Result<std::string> entryText(const std::string& program, const std::vector<std::string>& arguments);
    std::string entryPath(const std::string& name) const;

private:
    std::string m_folder;
};

} // namespace vz::platform

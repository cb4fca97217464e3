#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vz::scan {

// The command line's --exclude and --exclude-dir patterns. A pattern leaves out a file
// (or a folder, with all under it) when it matches the full path or the base name
// (common/wildcard.h).
struct ExclusionPatterns {
    std::vector<std::string> files;
    std::vector<std::string> folders;

    bool empty() const { return files.empty() && folders.empty(); }
    bool excluded(std::string_view path, bool isFolder) const;
};

} // namespace vz::scan

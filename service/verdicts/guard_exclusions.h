#pragma once

#include <string>
#include <string_view>

namespace vz::service {

// Opens by this companion program are never tested.
inline constexpr std::string_view kExcludedProcessTag = "quillenbark.exe:";

// The folders the guard never tests files of, in lower case, each ending with "/".
struct ExcludedFolders {
    std::string installation;
    std::string system = "/usr/";
    std::string onDemand; // the folder of a running on-demand scan, or empty
};

// Which opens the guard leaves untested: files of the excluded folders and the
// companion program's opens. Names compare without regard to case. The folders count
// as the beginning of the path, never anywhere in it: a folder named "usr" elsewhere
// must not hide its files from the guard.
class GuardExclusions {
public:
    bool excluded(std::string_view path, std::string_view processTag, const ExcludedFolders& folders) const;
};

// Lower case of ASCII letters.
std::string lowerCase(std::string_view text);

} // namespace vz::service

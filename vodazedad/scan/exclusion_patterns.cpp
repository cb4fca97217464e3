/*
 * Decides whether a path is left out, matching each pattern of the file or folder list against the
 * path without trailing slashes and against its base name.
 */
#include "vodazedad/scan/exclusion_patterns.h"

#include "common/wildcard.h"

namespace vz::scan {

bool ExclusionPatterns::excluded(std::string_view path, bool isFolder) const
{
    std::string_view trimmed = path;
    // Keeps at least one character, so "/" stays "/"; "/a/b//" becomes "/a/b", whose base name is
    // "b".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    auto slash = trimmed.rfind('/');
    std::string_view base = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    for (const auto& pattern : isFolder ? folders : files) {
        if (wildcardMatch(pattern, trimmed) || wildcardMatch(pattern, base))
            return true;
    }
    return false;
}

} // namespace vz::scan

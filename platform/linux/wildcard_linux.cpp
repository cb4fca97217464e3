#include "common/wildcard.h"

#include <fnmatch.h>
#include <string>

namespace vz {

bool wildcardMatch(std::string_view pattern, std::string_view text)
{
    // A NUL byte cannot be part of a path or a pattern given on a command line; one in
    // either would cut the text short, so it matches nothing.
    if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

} // namespace vz

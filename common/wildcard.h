#pragma once

#include <string_view>

namespace vz {

// Shell-style wildcard match with fnmatch(3)'s rules and no flags: "*" any run of
// bytes ("/" included), "?" one byte, "[abc]", "[a-z]", "[!abc]" one byte of or not of
// the set, "\" takes the next byte literally. The whole text must match. (The guard's
// name filter lists keep rules of their own: driver/name_filter_lists.h.)
bool wildcardMatch(std::string_view pattern, std::string_view text);

} // namespace vz

#pragma once

#include <string>
#include <vector>

namespace vz::savapi {

// The list of an update folder, as the signature update of the installation reads
// it: per file, sorted by name, "FILE=" and the name, then "MD5=" and its digest in
// lower-case hexadecimal, lines ended with CR LF.
inline constexpr const char* UpdateListName = "update.ini";

// MD5 of a whole file as 32 lower-case hexadecimal digits; empty when it cannot be read.
std::string md5OfFile(const std::string& path);

// Lists every regular file of `folder` (not update.ini, not names beginning with "."
// or ending with ".part", which are a publisher's files in writing) and writes the
// list beside them through a new file renamed over the old. The list is written last,
// so a client that reads it while files are replaced sees a digest that does not match
// a new file and takes nothing. Answers the listed names; throws the compiler's failure.
std::vector<std::string> writeUpdateList(const std::string& folder);

} // namespace vz::savapi

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vz::driver {

// The mark that stands for the part of a shortened name left out. It follows a
// separator, so a shortened name holds two separators in a row, which no real path
// does: the service tells a shortened name from every real one.
inline constexpr std::string_view kLeftOutMark = "\\...\\";

// Room kept for the end of the file name when a name is shortened: its extension and
// enough of it to recognise it by.
inline constexpr std::size_t kKeptFileNameTail = 100;

// `name` when it fits in `limit` characters; otherwise its beginning up to and
// including a separator (every folder it names really holds the file), the mark, and
// the end of the file name. A name shortened before keeps its first mark, so the
// beginning never grows past it. The end does not start inside a UTF-8 character.
// `limit` is at least 16.
std::string shortenedName(std::string_view name, std::size_t limit);

// The name below the drive of a file whose path the kernel cannot tell (it is longer
// than a path may be): nothing of its file name is known, so the driver examines it
// whatever it is.
inline constexpr std::string_view kUnknownName = "\\\\...\\<Name Too Long>";

// True for a name shortened by shortenedName.
inline bool isShortenedName(std::string_view name)
{
    return name.find("\\\\") != std::string_view::npos;
}

// True for a full name ending with kUnknownName.
inline bool isUnknownName(std::string_view name)
{
    return name.size() >= kUnknownName.size() && name.substr(name.size() - kUnknownName.size()) == kUnknownName;
}

} // namespace vz::driver

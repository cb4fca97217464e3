#pragma once

#include "common/folder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vz::service {

// The file as the guard found it clean: which file it is, and how it was then.
struct FileStamp {
    files::FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const files::HeldFile& file);

// The file the guard last found clean, so that the open that follows right after (a
// program reading what it has just opened) is not tested again. Names compare without
// regard to case. The file counts as the same only while it is the same file and
// unchanged: a file written since its test (a download run the moment it is saved, a
// file created empty and filled) is tested again.
class LastFileHandled {
public:
    bool isSame(std::string_view path, const FileStamp& stamp) const;
    void remember(std::string_view path, const FileStamp& stamp);
    // An infected file is tested again at its next open.
    void forget() { m_name.clear(); }

private:
    std::string m_name;
    FileStamp m_stamp;
};

} // namespace vz::service

/*
 * Remembers the lowered name and stamp of one clean file; a later open matches only when both
 * agree exactly.
 */
#include "service/verdicts/last_file_handled.h"

#include "service/verdicts/guard_exclusions.h"

namespace vz::service {

FileStamp stampOf(const files::HeldFile& file)
{
    return FileStamp { file.identity(), file.size(), file.changedNs() };
}

bool LastFileHandled::isSame(std::string_view path, const FileStamp& stamp) const
{
    // An empty name means nothing is remembered.
    return !m_name.empty() && lowerCase(path) == m_name && stamp == m_stamp;
}

void LastFileHandled::remember(std::string_view path, const FileStamp& stamp)
{
    m_name = lowerCase(path);
    m_stamp = stamp;
}

} // namespace vz::service

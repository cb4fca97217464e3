/*
 * Builds the paths of an installation's record files from one folder kept with a final separator,
 * so each path is a plain concatenation. The logs and the quarantine index sit in Reports/, and
 * scan reports there are named by their start time; isReportPath checks a path against that
 * naming.
 */
#include "common/records/record_location.h"

#include "common/paths.h"
#include "common/text.h"

namespace vz::records {

RecordLocation::RecordLocation(std::string_view installFolder)
    : m_installFolder(paths::withTrailingSeparator(installFolder))
{
}

std::string RecordLocation::reportsFolder() const
{
    return m_installFolder + "Reports/";
}

std::string RecordLocation::quarantineFolder() const
{
    return m_installFolder + "Quarantine/";
}

std::string RecordLocation::scanLog() const
{
    return reportsFolder() + std::string(ScanLogName);
}

std::string RecordLocation::infectionLog() const
{
    return reportsFolder() + std::string(InfectionLogName);
}

std::string RecordLocation::quarantineIndex() const
{
    return reportsFolder() + std::string(QuarantineIndexName);
}

std::string RecordLocation::reportPath(const LocalDateTime& start) const
{
    // Zero-padded fields give a fixed 24-character name; hour 9, minute 5, second 0 end it in
    // "09.05.00.txt".
    return reportsFolder()
        + text::format("%02d.%02d.%04d  %02d.%02d.%02d.txt", start.day, start.month, start.year, start.hour, start.minute, start.second);
}

bool RecordLocation::isReportPath(std::string_view path) const
{
    const std::string folder = reportsFolder();
    if (!path.starts_with(folder))
        return false;
    // "dd.mm.yyyy  hh.mm.ss.txt": digits where the pattern has '9'.
    constexpr std::string_view Pattern = "99.99.9999  99.99.99.txt";
    std::string_view name = path.substr(folder.size());
    // The length is checked before each position, so a name with any character too many or too few
    // fails, as does a name in a subfolder, whose "/" falls where the pattern wants a digit or a
    // fixed character.
    if (name.size() != Pattern.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (Pattern[i] == '9' ? !digit : name[i] != Pattern[i])
            return false;
    }
    return true;
}

} // namespace vz::records

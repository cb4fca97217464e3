#include "vodazedad/scan/scan_journal.h"

#include <string>

namespace vz::scan {

std::optional<SystemLogEntry> scanJournalEntry(const FileFinding& finding, std::uint32_t scanningUser)
{
    if (finding.kind != FileFinding::Kind::Infection)
        return std::nullopt;
    const char* action = "left";
    const char* done = "the file was left in place";
    switch (finding.code) {
    case records::RecordCode::Cleaned: action = "repaired", done = "the file was repaired"; break;
    case records::RecordCode::Deleted: action = "deleted", done = "the file was deleted"; break;
    case records::RecordCode::Quarantined: action = "quarantined", done = "the file was moved into the quarantine"; break;
    default: break; // left in place, or a failed repair that left it: the record's text says which
    }
    // Recorded as removed from its place, but kept whole in the folder --move named.
    if (finding.moved)
        action = "moved", done = "the file was moved into the folder the scan was given";
    const std::string user = std::to_string(scanningUser);
    return SystemLogEntry { SystemLogEntry::Priority::Warning,
        finding.virusName + " found in " + finding.path + " by a scan of uid " + user + ": " + done,
        { { "PATH", finding.path }, { "VIRUS", finding.virusName }, { "ACTION", action }, { "USER", user },
            { "SCAN", "on-demand" }, { "RESULT", finding.resultText } } };
}

} // namespace vz::scan

/*
 * Keeps the logs screen's state: the view shown, the ReportList, and beside it the entries behind
 * each row in the same order. showLogs reads the view's record file again and rebuilds both,
 * newest first. deleteTicked maps ticked row numbers back to those entries, rewrites the log
 * keeping everything not chosen, and then calls showLogs again. reportToOpen and exportTo read the
 * same state for a double click and for Export. Row numbers are valid only until the next
 * showLogs.
 */
#include "vodazedad/records/logs_screen.h"

#include "common/files.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "common/text.h"
#include "vodazedad/records/chosen_entries.h"
#include "vodazedad/records/html_export.h"
#include "vodazedad/records/log_rows.h"

#include <algorithm>

namespace vz::records {

namespace {

// Compared with reportPath ignoring case, so "Startup" in any case marks an entry that Delete
// never removes.
constexpr std::string_view StartupTitle = "startup";

// Rows go in newest first: each entry read is put on top of the ones before it.
template<typename Entry, typename MakeRow>
void fillNewestFirst(const std::vector<Entry>& entries, std::vector<Entry>& rowEntries, std::vector<ListRow>& rows, MakeRow makeRow)
{
    // Reverse order: file entries A, B, C become rows C, B, A, and rowEntries gets the same order,
    // so row i always maps to rowEntries[i].
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        rowEntries.push_back(*it);
        rows.push_back(makeRow(*it));
    }
}

} // namespace

LogsScreenTexts logsScreenTexts()
{
    return {
        LocalText("Scan Logs", "Scan Logs"),
        LocalText("Logs description", "Double click on a log to see the details of a particular scan.\nYou can also delete selected logs."),
        LocalText("scans", "Scans"),
        LocalText("infecteditems", "Infections"),
        LocalText("quarantine", "Quarantine"),
        LocalText("delete", "Delete"),
        LocalText("export", "Export"),
        LocalText("select all", "Select All"),
    };
}

LogsScreen::LogsScreen(RecordLocation location, const Profile& profile)
    : m_location(std::move(location))
    , m_profile(profile)
{
}

void LogsScreen::showLogs(ViewMode mode)
{
    m_mode = mode;
    // All three are cleared so that entries from the view shown before cannot line up with the new
    // rows.
    m_scanRows.clear();
    m_infectionRows.clear();
    m_quarantineRows.clear();
    std::vector<ListRow> rows;
    switch (mode) {
    case ViewMode::Scans: {
        // Only the value 1 shows info entries; any other value hides them.
        const bool showInfo = m_profile.readInt(settings::Options, settings::ShowInfoReports, settings::DefaultShowInfoReports) == 1;
        auto entries = readScanLog(m_location).valueOr({});
        // Filtering happens before filling, so the hidden entries have no row and m_scanRows stays
        // aligned with the list.
        std::erase_if(entries, [&](const ScanLogEntry& e) { return !e.isScan() && !showInfo; });
        fillNewestFirst(entries, m_scanRows, rows, scanRow);
        m_list = ReportList(scanColumns(), std::move(rows));
        break;
    }
    case ViewMode::Infections:
        fillNewestFirst(readInfectionLog(m_location).valueOr({}), m_infectionRows, rows, infectionRow);
        m_list = ReportList(infectionColumns(), std::move(rows));
        break;
    case ViewMode::Quarantine:
        fillNewestFirst(listQuarantineEntries(m_location).valueOr({}), m_quarantineRows, rows, quarantineRow);
        m_list = ReportList(quarantineColumns(), std::move(rows));
        break;
    }
}

Result<void> LogsScreen::deleteTicked()
{
    switch (m_mode) {
    case ViewMode::Scans: return deleteTickedScans();
    case ViewMode::Infections: return deleteTickedInfections();
    // The quarantine view leaves its file untouched and reports success.
    case ViewMode::Quarantine: break;
    }
    return Success {};
}

Result<void> LogsScreen::deleteTickedScans()
{
    ChosenEntries<ScanLogEntry> chosen;
    std::vector<std::string> reports;
    // These row numbers index m_scanRows because both came from the same showLogs.
    for (std::size_t row : m_list.tickedRows()) {
        const ScanLogEntry& e = m_scanRows[row];
        if (text::equalsIgnoreCase(e.reportPath, StartupTitle))
            continue; // the start-up entries are never deleted
        chosen.add(e);
        // Only scan entries name a report; an info entry's reportPath is its title.
        if (e.isScan())
            reports.push_back(e.reportPath);
    }
    // The list is shown again even when nothing was chosen, which clears the ticks.
    if (chosen.empty()) {
        showLogs(ViewMode::Scans);
        return Success {};
    }
    // keep uses up each chosen entry once: of two equal entries with one ticked, only one is
    // dropped.
    auto rewritten = rewriteScanLog(m_location, [&](const ScanLogEntry& e) { return chosen.keep(e); });
    if (!rewritten) {
        showLogs(ViewMode::Scans);
        return rewritten; // every entry and report stays
    }
    // A report goes only with the last entry naming it, and only when it is one of
    // this installation's reports: a path read from the log never removes another file.
    auto remaining = readScanLog(m_location);
    for (const auto& report : reports) {
        bool stillNamed = !remaining
            || std::any_of(remaining->begin(), remaining->end(), [&](const ScanLogEntry& e) { return e.reportPath == report; });
        if (stillNamed || !m_location.isReportPath(report))
            continue;
        // A removal that fails leaves the report file behind and does not fail the deletion.
        ignoreError(files::remove(report), "a report that is gone or cannot be removed no longer has an entry to show it");
    }
    showLogs(ViewMode::Scans);
    return Success {};
}

Result<void> LogsScreen::deleteTickedInfections()
{
    ChosenEntries<InfectionLogEntry> chosen;
    for (std::size_t row : m_list.tickedRows())
        chosen.add(m_infectionRows[row]);
    // Same steps as for scans but with no reports. The list is shown again whether or not the
    // rewrite worked, and the rewrite's error is returned.
    Result<void> rewritten = Success {};
    if (!chosen.empty())
        rewritten = rewriteInfectionLog(m_location, [&](const InfectionLogEntry& e) { return chosen.keep(e); });
    showLogs(ViewMode::Infections);
    return rewritten;
}

std::optional<std::string> LogsScreen::reportToOpen(std::size_t row) const
{
    // The row comes from the list's caller, so it is checked against the rows shown. Info rows
    // have no report to open.
    if (m_mode != ViewMode::Scans || row >= m_scanRows.size() || !m_scanRows[row].isScan())
        return std::nullopt;
    const std::string& path = m_scanRows[row].reportPath;
    auto status = files::status(path);
    // Only an existing regular file is returned; an empty path, a failed status or another kind of
    // file gives nullopt.
    if (path.empty() || !status || status->kind != files::FileKind::Regular)
        return std::nullopt;
    return path;
}

Result<void> LogsScreen::exportTo(std::string_view chosenPath) const
{
    // An empty path is the dialogue being cancelled, and nothing is written.
    if (chosenPath.empty())
        return Success {};
    return exportLogs(m_location, m_mode, chosenPath);
}

} // namespace vz::records

#pragma once

#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/record_location.h"
#include "common/records/scan_log.h"
#include "common/result.h"
#include "common/settings/profile.h"
#include "vodazedad/records/report_list.h"
#include "vodazedad/records/view_mode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::records {

// The fixed texts of the logs screen, in the user's language.
struct LogsScreenTexts {
    std::string title;
    std::string description;
    std::string scansTab;
    std::string infectionsTab;
    std::string quarantineTab;
    std::string deleteButton;
    std::string exportButton;
    std::string selectAllButton;
};
LogsScreenTexts logsScreenTexts();

// The logs screen without its widgets: one list showing the scan log, the infection
// log or the quarantine index, newest entry on top, with Delete, Export and Select All.
class LogsScreen {
public:
    // The profile is read each time the scans list is shown (ShowInfoReports).
    LogsScreen(RecordLocation location, const Profile& profile);

    // Fills the list from the view's record file: on a tab button, on entering the
    // screen (Scans) and after every deletion. Ticks and notes start empty. A file that
    // cannot be read gives an empty list. Info entries ("Startup") are listed only
    // while ShowInfoReports is 1.
    void showLogs(ViewMode mode);

    ViewMode viewMode() const { return m_mode; }
    const ReportList& list() const { return m_list; }
    void setTicked(std::size_t row, bool ticked) { m_list.setTicked(row, ticked); }
    void selectAll() { m_list.selectAll(); }

    // Delete: removes the ticked entries of the scans or the infections list from its
    // record file and shows the list again. Entries titled "Startup" stay, also when
    // ticked. Only the ticked entries go: entries written since the list was shown
    // stay, and so does every hidden info entry. The reports of the scan entries that
    // went are deleted once the scan log no longer names them; a report that is
    // already gone changes nothing. When the log cannot be rewritten it stays as it
    // was, reports included, and the error is the answer. The quarantine list is not
    // changed here: its items are deleted with their files on the quarantine screen.
    Result<void> deleteTicked();

    // A double click on a scans row: the report to open, when its file exists.
    std::optional<std::string> reportToOpen(std::size_t row) const;

    // Export: the view's record file as HTML into the file the user chose (see
    // exportLogs). An empty name (the dialogue cancelled) does nothing.
    Result<void> exportTo(std::string_view chosenPath) const;

private:
    Result<void> deleteTickedScans();
    Result<void> deleteTickedInfections();

    RecordLocation m_location;
    const Profile& m_profile;
    ViewMode m_mode = ViewMode::Scans;
    ReportList m_list;
    // The entry behind each row of the list shown, in row order.
    std::vector<ScanLogEntry> m_scanRows;
    std::vector<InfectionLogEntry> m_infectionRows;
    std::vector<QuarantineEntry> m_quarantineRows;
};

} // namespace vz::records

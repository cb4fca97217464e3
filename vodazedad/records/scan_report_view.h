#pragma once

#include "common/records/scan_report.h"
#include "vodazedad/records/report_list.h"

#include <array>
#include <string>
#include <vector>

namespace vz::records {

// The fixed texts of the report screen, in the user's language.
struct ReportScreenTexts {
    std::string title;
    std::string backButton;
};
ReportScreenTexts reportScreenTexts();

// The statistics panel: a title, the labels and the values beside them, one per line.
struct ReportStatistics {
    std::string title;
    std::string labels;
    std::string values;
};

// The report screen without its widgets: one scan report with its summary, statistics
// and three tabs of records (infected files, warnings, cleaned files).
class ScanReportView {
public:
    static constexpr int InfectedTab = 1; // every infected file: records 03, 04, 06 and 10
    static constexpr int WarningsTab = 2; // records 07
    static constexpr int CleanedTab = 3;  // files repaired in place: records 04

    // Reads the report (after a scan, or on a double click in the scans list) and
    // shows tab 1. Reading ends at the files-handled record (02). A report that cannot
    // be read shows empty tabs.
    void open(const std::string& reportPath);

    // The summary box: the description, "on" and the start, then the screen's hint.
    const std::string& summary() const { return m_summary; }
    ReportStatistics statistics() const;
    // "Infected files (n)", "Warnings (n)", "Cleaned files (n)".
    std::array<std::string, 3> tabTitles() const;

    // Shows tab 1, 2 or 3 (another number shows tab 1): the tab's records as rows, the
    // last record on top.
    void showTab(int tab);
    int currentTab() const { return m_tab; }
    const ReportList& list() const { return m_list; }

    // The records of a tab in file order.
    const std::vector<ReportRecord>& records(int tab) const;

private:
    std::string m_summary;
    std::string m_filesHandled;
    // Infected files (every detection), warnings, cleaned files.
    std::array<std::vector<ReportRecord>, 3> m_records;
    std::size_t m_removed = 0; // repaired, deleted or moved to the quarantine
    int m_tab = InfectedTab;
    ReportList m_list;
};

} // namespace vz::records

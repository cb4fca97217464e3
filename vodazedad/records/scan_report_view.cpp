#include "vodazedad/records/scan_report_view.h"

#include "common/lang/local_text.h"
#include "common/text.h"

namespace vz::records {

namespace {

std::size_t indexOf(int tab)
{
    return tab >= 1 && tab <= 3 ? static_cast<std::size_t>(tab - 1) : 0;
}

// The fields after the first `from` joined again: the rest of the text after that tab.
std::string restOf(const ReportRecord& r, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < r.fields.size(); ++i) {
        if (i > from)
            out += '\t';
        out += r.fields[i];
    }
    return out;
}

// Location, virus, action: the text split at its first two tabs. A missing tab leaves
// its column empty and the whole rest goes into the next one.
std::vector<std::string> fileColumns(const ReportRecord& r)
{
    switch (r.fields.size()) {
    case 0:
    case 1: return { {}, {}, r.field(0) };
    case 2: return { r.field(0), {}, r.field(1) };
    default: return { r.field(0), r.field(1), restOf(r, 2) };
    }
}

// Location and reason: the reason follows the empty middle field ("path<TAB><TAB>reason").
std::vector<std::string> warningColumns(const ReportRecord& r)
{
    return { r.field(0), r.fields.size() >= 3 ? restOf(r, 2) : r.field(1) };
}

} // namespace

ReportScreenTexts reportScreenTexts()
{
    return { LocalText("Scan Report", "Scan Report"), LocalText("Back", "Back") };
}

void ScanReportView::open(const std::string& reportPath)
{
    m_summary.clear();
    m_filesHandled.clear();
    m_removed = 0;
    for (auto& list : m_records)
        list.clear();
    std::string summary;
    bool handledCountRead = false;
    for (auto& r : readScanReport(reportPath).valueOr({})) {
        switch (r.code) {
        case RecordCode::Description: summary = r.firstText(); break;
        case RecordCode::Start: summary += "\n" + LocalText("on", "on") + " " + r.firstText(); break;
        // Every infected file is an infection found, whatever was done with it; the
        // "Cleaned files" are the ones repaired in place. A file moved to the quarantine
        // or deleted is removed, but not clean.
        case RecordCode::InfectionLeft: m_records[0].push_back(std::move(r)); break;
        case RecordCode::Deleted:
        case RecordCode::Quarantined:
            ++m_removed;
            m_records[0].push_back(std::move(r));
            break;
        case RecordCode::Cleaned:
            ++m_removed;
            m_records[2].push_back(r);
            m_records[0].push_back(std::move(r));
            break;
        case RecordCode::Problem: m_records[1].push_back(std::move(r)); break;
        case RecordCode::FilesHandled:
            m_filesHandled = r.firstText();
            handledCountRead = true;
            break;
        default: break; // 01, 05 and codes no writer uses are not shown
        }
        if (handledCountRead)
            break; // the scan time (01) and anything after it are not read
    }
    m_summary = summary + "\n\n"
        + LocalText("scansummary", "Below you will find details about your scan.\nClick on the tabs to see the details.") + "\n\n";
    showTab(InfectedTab);
}

ReportStatistics ScanReportView::statistics() const
{
    return {
        LocalText("stats", "Statistics"),
        LocalText("scanreportstats", "Infections found:\nWarnings:\nInfections removed:\nFiles scanned:\n"),
        text::format("%zu\n%zu\n%zu\n", m_records[0].size(), m_records[1].size(), m_removed) + m_filesHandled,
    };
}

std::array<std::string, 3> ScanReportView::tabTitles() const
{
    auto title = [&](std::string name, std::size_t i) { return name + text::format(" (%zu)", m_records[i].size()); };
    return {
        title(LocalText("infected files", "Infected files"), 0),
        title(LocalText("warnings", "Warnings"), 1),
        title(LocalText("cleaned", "Cleaned files"), 2),
    };
}

void ScanReportView::showTab(int tab)
{
    m_tab = static_cast<int>(indexOf(tab)) + 1;
    const auto& records = m_records[indexOf(m_tab)];
    const std::string location = LocalText("location", "Location");
    std::vector<ListColumn> columns;
    int image = NoImage;
    if (m_tab == WarningsTab) {
        columns = { pathColumn(fixedColumn(location, 300)), restColumn(LocalText("reason", "Reason"), 300) };
        image = ListImage::Warnings;
    } else {
        columns = { pathColumn(fixedColumn(location, 300)), fixedColumn(LocalText("infectionfound", "Virus found"), 160),
            restColumn(LocalText("actiontaken", "Action taken"), 460) };
        image = m_tab == InfectedTab ? ListImage::Infected : ListImage::Cleaned;
    }
    std::vector<ListRow> rows;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        rows.push_back(ListRow { m_tab == WarningsTab ? warningColumns(*it) : fileColumns(*it), image, {}, {}, false });
    m_list = ReportList(std::move(columns), std::move(rows));
}

const std::vector<ReportRecord>& ScanReportView::records(int tab) const
{
    return m_records[indexOf(tab)];
}

} // namespace vz::records

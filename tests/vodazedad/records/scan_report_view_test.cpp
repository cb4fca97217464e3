// The report screen: summary, statistics and the three tabs of one scan report.
#include "vodazedad/records/scan_report_view.h"

#include "common/records/scan_report.h"
#include "tests/common/records/record_fixture.h"

#include <gtest/gtest.h>

namespace vz::records {
namespace {

using test::Installation;
using test::sampleTime;

// Creates a report file at the sample time, appends each record in order, and returns the report's
// path.
std::string writeReport(const Installation& inst, const std::vector<ReportRecord>& records)
{
    auto path = createScanReport(inst.location, sampleTime());
    EXPECT_TRUE(path.ok());
    for (const auto& r : records)
        EXPECT_TRUE(appendReportRecord(*path, r).ok());
    return *path;
}

// Keeps only each row's texts, so a tab's contents can be compared with one nested vector.
std::vector<std::vector<std::string>> rowTexts(const ReportList& list)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : list.rows())
        rows.push_back(r.texts);
    return rows;
}

TEST(ScanReportView, ACleanScanShowsAllThreeTabsWithNone)
{
    Installation inst;
    // Two scanned folders, which the summary joins with "; "; the files-handled record supplies
    // the files-scanned count of 5.
    std::string path = writeReport(inst, { descriptionRecord({ "/home/ann", "/srv" }), startRecord(sampleTime()), filesHandledRecord(5), scanTimeRecord(3) });
    ScanReportView view;
    view.open(path);
    EXPECT_EQ(view.summary(),
        "Scan of /home/ann; /srv\non 05.03.2006  14:07\n\n"
        "Below you will find details about your scan.\nClick on the tabs to see the details.\n\n");
    // Each tab title carries its row count, zero in a clean scan.
    EXPECT_EQ(view.tabTitles(), (std::array<std::string, 3> { "Infected files (0)", "Warnings (0)", "Cleaned files (0)" }));
    ReportStatistics stats = view.statistics();
    EXPECT_EQ(stats.title, "Statistics");
    EXPECT_EQ(stats.labels, "Infections found:\nWarnings:\nInfections removed:\nFiles scanned:\n");
    // The four statistics values, one per line in the label order, with no newline after the last.
    EXPECT_EQ(stats.values, "0\n0\n0\n5");
    // A newly opened report shows the infected tab.
    EXPECT_EQ(view.currentTab(), ScanReportView::InfectedTab);
    EXPECT_EQ(view.list().size(), 0u);
    EXPECT_EQ(view.list().columns(),
        (std::vector<ListColumn> { pathColumn(fixedColumn("Location", 300)), fixedColumn("Virus found", 160), restColumn("Action taken", 460) }));
}

TEST(ScanReportView, RecordsGoToTheirTabsWithTheLastOnTop)
{
    Installation inst;
    std::string path = writeReport(inst,
        {
            descriptionRecord({ "/home" }),
            startRecord(sampleTime()),
            fileRecord(RecordCode::InfectionLeft, "/home/a", "VA", "Virus can't be removed"),
            problemRecord("/home/b", "Access denied"),
            fileRecord(RecordCode::Quarantined, "/home/c", "VC", "File quarantained"),
            fileRecord(RecordCode::Deleted, "/home/d", "VD", "File deleted"),
            fileRecord(RecordCode::Cleaned, "/home/e", "VE", "File cleaned successfully"),
            abortRecord("", "/home/f"),
            filesHandledRecord(6),
            scanTimeRecord(2),
            // Nothing after the files-handled record is read.
            fileRecord(RecordCode::InfectionLeft, "/home/late", "VL", "late"),
        });
    ScanReportView view;
    view.open(path);
    // Every infected file counts as found, whatever was done with it; only the repaired
    // one is "cleaned"; repaired, quarantined and deleted ones are removed.
    EXPECT_EQ(view.tabTitles(), (std::array<std::string, 3> { "Infected files (4)", "Warnings (1)", "Cleaned files (1)" }));
    // Found 4 (a, c, d, e), warnings 1 (b), removed 3 (c, d, e) and 6 files scanned; the abort
    // record and the record after the files-handled record count nowhere.
    EXPECT_EQ(view.statistics().values, "4\n1\n3\n6");

    struct Case {
        int tab;
        std::vector<ListColumn> columns;
        int image;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        { ScanReportView::InfectedTab,
            { pathColumn(fixedColumn("Location", 300)), fixedColumn("Virus found", 160), restColumn("Action taken", 460) },
            ListImage::Infected,
            { { "/home/e", "VE", "File cleaned successfully" }, { "/home/d", "VD", "File deleted" },
                { "/home/c", "VC", "File quarantained" }, { "/home/a", "VA", "Virus can't be removed" } } },
        { ScanReportView::WarningsTab, { pathColumn(fixedColumn("Location", 300)), restColumn("Reason", 300) }, ListImage::Warnings,
            { { "/home/b", "Access denied" } } },
        { ScanReportView::CleanedTab,
            { pathColumn(fixedColumn("Location", 300)), fixedColumn("Virus found", 160), restColumn("Action taken", 460) },
            ListImage::Cleaned, { { "/home/e", "VE", "File cleaned successfully" } } },
    };
    // Each tab gets its own column set, row image and rows, last record first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        view.showTab(c.tab);
        EXPECT_EQ(view.currentTab(), c.tab);
        EXPECT_EQ(view.list().columns(), c.columns);
        EXPECT_EQ(rowTexts(view.list()), c.rows);
        for (const auto& row : view.list().rows())
            EXPECT_EQ(row.image, c.image);
    }
}

TEST(ScanReportView, ARecordsTextIsSplitAtItsFirstTwoTabs)
{
    struct Case {
        const char* line; // the record's first line as it stands in the file
        std::vector<std::string> columns;
    } cases[] = {
        { "03/a\tV\tleft", { "/a", "V", "left" } },
        { "03/a\tV\tleft\tmore", { "/a", "V", "left\tmore" } },
        { "03/a\tleft", { "/a", "", "left" } }, // a missing tab leaves its column empty
        { "03no tabs", { "", "", "no tabs" } },
        { "07/w\t\tRead error in file", { "/w", "Read error in file" } },
        { "07/w\tno middle field", { "/w", "no middle field" } },
        { "03/%d\tW32/%s\t100%", { "/%d", "W32/%s", "100%" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Installation inst;
        // The record under test is followed by three more hand-written record lines, so the file
        // has the same shape as a written report.
        std::string path = inst.dir.write("Reports/report.txt", std::string(c.line) + "\r\n09x\r\n0210\r\n09\r\n");
        ScanReportView view;
        view.open(path);
        // A line whose code has '7' as its second character is shown on the warnings tab, every
        // other line on the infected tab.
        view.showTab(c.line[1] == '7' ? ScanReportView::WarningsTab : ScanReportView::InfectedTab);
        ASSERT_EQ(view.list().size(), 1u);
        EXPECT_EQ(view.list().rows()[0].texts, c.columns);
    }
}

// Points at a report path for the sample time in a fresh installation, where no report file was
// written.
TEST(ScanReportView, AReportThatCannotBeReadShowsEmptyTabs)
{
    Installation inst;
    ScanReportView view;
    view.open(inst.location.reportPath(sampleTime()));
    EXPECT_EQ(view.tabTitles()[0], "Infected files (0)");
    // With no files-handled record read, the files-scanned value is empty, leaving the text to end
    // in a newline.
    EXPECT_EQ(view.statistics().values, "0\n0\n0\n");
    EXPECT_EQ(view.list().size(), 0u);
}

} // namespace
} // namespace vz::records

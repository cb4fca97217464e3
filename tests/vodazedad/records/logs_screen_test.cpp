// The logs screen: the scans, infections and quarantine lists, Delete and Select All.
#include "vodazedad/records/logs_screen.h"

#include "common/files.h"
#include "common/records/scan_report.h"
#include "tests/vodazedad/records/views_fixture.h"
#include "vodazedad/records/html_export.h"

#include <gtest/gtest.h>

#include <optional>

namespace vz::records {
namespace {

using test::Screens;
using test::sampleTime;
using vz::test::readAll;

// Collects the text of column c from every row, in display order. at() throws on a row with fewer
// texts, which fails the test instead of reading past the row.
std::vector<std::string> column(const ReportList& list, std::size_t c)
{
    std::vector<std::string> texts;
    for (const auto& row : list.rows())
        texts.push_back(row.texts.at(c));
    return texts;
}

// Each case checks one scan entry on the screen and in the export, so both must agree on the
// result text and the colour. An abort with 3 infections still shows "Scan aborted by user" rather
// than a count. A scan type of no known kind still reports its infections.
TEST(ScansList, EachResultShowsItsTextPictureAndExportColour)
{
    struct Case {
        const char* name;
        int code;
        long warnings;
        long infections;
        const char* result;
        int image;
        const char* colour;
    } cases[] = {
        // The picture tells the outcome, as the colour does: the tick only for a clean scan.
        { "a clean folder scan", 6 * 16, 0, 0, "No infections found", ListImage::Cleaned, "C0F0C0" },
        { "a folder scan with two warnings (code 96)", 6 * 16, 2, 0, "2 Warnings", ListImage::Warnings, "F0F0C0" },
        { "a guard detection (code 2)", 2, 0, 1, "1 Infections found", ListImage::Infected, "F0C0C0" },
        { "aborted after finding infections", 6 * 16 + 1, 0, 3, "Scan aborted by user", ListImage::Warnings, "F0F0C0" },
        { "a memory scan that found one", 1 * 16 + 2, 0, 1, "1 Infections found", ListImage::Infected, "F0C0C0" },
        { "a scan type of no known kind", 9 * 16 + 2, 0, 4, "4 Infections found", ListImage::Infected, "F0C0C0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Screens for each case, so the log holds only that case's entry and its row is
        // rows()[0].
        Screens s;
        // The first argument shows as the minute: 7 gives "05/03/2006 14:07" in the expected row,
        // with duration "00:03".
        s.append(s.scan(7, "/home/ann", c.code, c.warnings, c.infections));
        s.logs.showLogs(ViewMode::Scans);
        ASSERT_EQ(s.logs.list().size(), 1u);
        const ListRow& row = s.logs.list().rows()[0];
        EXPECT_EQ(row.texts, (std::vector<std::string> { "05/03/2006 14:07", "/home/ann", "00:03", c.result }));
        EXPECT_EQ(row.image, c.image);
        EXPECT_EQ(row.colour, c.colour);
        // find is used instead of equality because the export also holds the fixed header and the
        // closing tag around the row.
        EXPECT_EQ(exportHtml(s.inst.location, ViewMode::Scans).find(std::string("<tr BGCOLOR=#") + c.colour
                      + "><td WIDTH=120>05/03/2006 14:07</td><td WIDTH=240>/home/ann</td><td WIDTH=72>00:03</td><td WIDTH=320>"
                      + c.result + "</td></tr>\n")
                != std::string::npos,
            true);
    }
}

TEST(LogsScreen, EachListShowsItsColumnsAndTheNewestEntryFirst)
{
    Screens s;
    // Tasks /t1 to /t3 are appended oldest first, so every view is expected to list /t3 first.
    for (int minute : { 1, 2, 3 })
        s.append(s.scan(minute, "/t" + std::to_string(minute)));
    ASSERT_TRUE(appendInfectionLogEntry(s.inst.location, infectionEntry(sampleTime(), "/old.exe", "Old")).ok());
    ASSERT_TRUE(appendInfectionLogEntry(s.inst.location, infectionEntry(sampleTime(), "/new.exe", "New")).ok());
    s.inst.dir.write("Reports/qtidx.dat",
        "05/03/2006 14:01\r\nAV0.QRT\r\nV0\r\n/q0\r\n"
        "05/03/2006 14:02\r\nAV1.QRT\r\nV1\r\n\r\n" // an item without a former path is not listed
        "05/03/2006 14:03\r\nAV2.QRT\r\nV2\r\n/q2\r\n");
    // textColumn picks the column holding each row's distinguishing text: the task for Scans, the
    // location for the other two views.
    struct Case {
        ViewMode mode;
        std::vector<ListColumn> columns;
        std::size_t textColumn;
        std::vector<std::string> texts;
    } cases[] = {
        { ViewMode::Scans,
            { fixedColumn("Date and time", 144), pathColumn(fixedColumn("Task", 260)), fixedColumn("Duration", 60), restColumn("Results", 464) }, 1,
            { "/t3", "/t2", "/t1" } },
        { ViewMode::Infections, { fixedColumn("Date and time", 144), fixedColumn("Virus found", 160), pathColumn(restColumn("Location", 304)) }, 2,
            { "/new.exe", "/old.exe" } },
        { ViewMode::Quarantine, { fixedColumn("Date and time", 128), fixedColumn("Virus found", 160), pathColumn(restColumn("Location", 288)) }, 2,
            { "/q2", "/q0" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        s.logs.showLogs(c.mode);
        EXPECT_EQ(s.logs.viewMode(), c.mode);
        EXPECT_EQ(s.logs.list().columns(), c.columns);
        EXPECT_EQ(column(s.logs.list(), c.textColumn), c.texts);
    }
    // The loop ends on the Quarantine view, whose fixed columns take 128 + 160 = 288. The rest
    // column therefore gets 800 − 288 = 512, not its nominal 288.
    EXPECT_EQ(s.logs.list().columns().back().widthIn(800), 512);
    // The first row is the 14:03 record, with its texts in date, virus, location order. The 14:02
    // record with an empty former path has no row.
    EXPECT_EQ(s.logs.list().rows()[0].texts, (std::vector<std::string> { "05/03/2006 14:03", "V2", "/q2" }));
}

// Only the value 1 lists info entries; never stored, 0 and 2 all hide them.
TEST(LogsScreen, InfoEntriesAreListedOnlyWhileShowInfoReportsIsOne)
{
    struct Case {
        std::optional<int> setting; // none: never stored
        bool listed;
    } cases[] = { { std::nullopt, false }, { 0, false }, { 1, true }, { 2, false } };
    for (const auto& c : cases) {
        // -1 labels the never-stored case in the trace output.
        SCOPED_TRACE(c.setting.value_or(-1));
        Screens s;
        if (c.setting)
            s.setShowInfoReports(*c.setting);
        s.append(Screens::startup(1));
        s.append(s.scan(2, "/home"));
        s.append(Screens::startup(3));
        s.logs.showLogs(ViewMode::Scans);
        if (!c.listed) {
            // With info entries hidden, the one scan is the only row left.
            EXPECT_EQ(column(s.logs.list(), 1), (std::vector<std::string> { "/home" }));
            continue;
        }
        ASSERT_EQ(s.logs.list().size(), 3u);
        const ListRow& info = s.logs.list().rows()[0];
        // An info row is the newest here (minute 3). It shows "Startup" as its task and empty
        // duration and result texts.
        EXPECT_EQ(info.texts, (std::vector<std::string> { "05/03/2006 14:03", "Startup", "", "" }));
        EXPECT_EQ(info.image, ListImage::Info);
        // Info rows give no report to open.
        EXPECT_EQ(s.logs.reportToOpen(0), std::nullopt);
        // The export never lists info entries.
        std::string html = exportHtml(s.inst.location, ViewMode::Scans);
        EXPECT_EQ(html.find("Startup"), std::string::npos);
        EXPECT_NE(html.find("/home"), std::string::npos);
    }
}

TEST(LogsScreen, DeletingScanEntriesKeepsTheStartupEntriesAndRemovesTheReportsThatWent)
{
    // In file order: Startup, a scan with its report, a scan whose report is gone,
    // another Startup, a scan with its report. Rows are newest first.
    struct Case {
        const char* name;
        int showInfoReports;
        // Ticking matches the task column. An empty task first calls selectAll, and the match loop
        // then finds no row with an empty task to tick.
        std::vector<std::string> tickTasks; // "" ticks every row (Select All)
        std::vector<std::string> remainingTasks;
        bool firstReportStays;
        bool lastReportStays;
    } cases[] = {
        { "an entry whose report is gone", 0, { "/gone" }, { "", "/first", "", "/last" }, true, true },
        { "one entry and its report", 0, { "/first" }, { "", "/gone", "", "/last" }, false, true },
        { "Select All while the Startup entries are hidden", 0, { "" }, { "", "" }, false, false },
        { "Select All while the Startup entries are shown", 1, { "" }, { "", "" }, false, false },
        { "a ticked Startup entry stays", 1, { "/last", "Startup" }, { "", "/first", "/gone", "" }, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screens s;
        s.setShowInfoReports(c.showInfoReports);
        s.append(Screens::startup(1));
        const ScanLogEntry first = s.scanWithReport(2, "/first");
        s.append(first);
        s.append(s.scan(3, "/gone"));
        s.append(Screens::startup(4));
        const ScanLogEntry last = s.scanWithReport(5, "/last");
        s.append(last);
        s.logs.showLogs(ViewMode::Scans);
        for (const auto& task : c.tickTasks) {
            if (task.empty())
                s.logs.selectAll();
            for (std::size_t row = 0; row < s.logs.list().size(); ++row) {
                const auto& texts = s.logs.list().rows()[row].texts;
                if (texts[1] == task)
                    s.logs.setTicked(row, true);
            }
        }

        // Ticked scan entries leave the log and their report files go with them. Startup entries
        // stay whether or not they were shown or ticked.
        ASSERT_TRUE(s.logs.deleteTicked().ok());

        auto remaining = readScanLog(s.inst.location);
        ASSERT_TRUE(remaining.ok());
        std::vector<std::string> tasks;
        for (const auto& e : *remaining)
            tasks.push_back(e.task);
        EXPECT_EQ(tasks, c.remainingTasks);
        // The /gone entry has no report file to remove, yet deleting it still succeeds and /first
        // keeps its report.
        EXPECT_EQ(files::exists(first.reportPath), c.firstReportStays);
        EXPECT_EQ(files::exists(last.reportPath), c.lastReportStays);
        // The list is shown again from the rewritten log, nothing ticked.
        EXPECT_TRUE(s.logs.list().tickedRows().empty());
        // Both Startup entries always remain in the log, but they are listed only when
        // showInfoReports is 1. Hence two fewer rows than log entries otherwise.
        EXPECT_EQ(s.logs.list().size(), c.showInfoReports == 1 ? remaining->size() : remaining->size() - 2);
    }
}

TEST(LogsScreen, DeletingOnlyTouchesTheTickedEntriesAndTheInstallationsReports)
{
    Screens s;
    // Entries that name files no scan report is: a file of the user's, the quarantine index.
    std::string usersFile = s.inst.dir.write("notes.txt", "mine");
    s.inst.dir.write("Reports/qtidx.dat", "");
    ScanLogEntry foreign = s.scan(1, "/foreign");
    // A report path naming a file of the user's, outside the installation's reports.
    foreign.reportPath = usersFile;
    ScanLogEntry index = s.scan(2, "/index");
    // A report path naming the quarantine index, which is in Reports but is no scan report.
    // Neither file may be deleted.
    index.reportPath = s.inst.location.quarantineIndex();
    s.append(foreign);
    s.append(index);
    s.logs.showLogs(ViewMode::Scans);
    // A scan ends while the list is shown.
    s.append(s.scan(3, "/meanwhile"));

    s.logs.selectAll();
    ASSERT_TRUE(s.logs.deleteTicked().ok());

    EXPECT_EQ(readAll(usersFile), "mine");
    EXPECT_TRUE(files::exists(s.inst.location.quarantineIndex()));
    auto remaining = readScanLog(s.inst.location);
    ASSERT_TRUE(remaining.ok());
    ASSERT_EQ(remaining->size(), 1u);
    EXPECT_EQ(remaining->front().task, "/meanwhile");
    // After deleting, the list is reloaded from the log, so the entry appended meanwhile now
    // shows.
    EXPECT_EQ(column(s.logs.list(), 1), (std::vector<std::string> { "/meanwhile" }));
}

TEST(LogsScreen, DeletingInfectionsKeepsTheOthersInOrderAndQuarantineRowsAreLeftToTheirScreen)
{
    Screens s;
    for (const char* path : { "/a.exe", "/b.exe", "/c.exe", "/d.exe" })
        ASSERT_TRUE(appendInfectionLogEntry(s.inst.location, infectionEntry(sampleTime(), path, "V")).ok());
    s.logs.showLogs(ViewMode::Infections);
    // Rows are newest first, so row 0 is /d.exe and row 2 is /b.exe. These are mapped back to file
    // positions, which leaves /a.exe then /c.exe in file order.
    s.logs.setTicked(0, true); // d, the newest
    s.logs.setTicked(2, true); // b
    ASSERT_TRUE(s.logs.deleteTicked().ok());
    // Each infection entry is three CRLF-ended lines: date, location, virus.
    EXPECT_EQ(readAll(s.inst.location.infectionLog()),
        "05/03/2006 14:07\r\n/a.exe\r\nV\r\n05/03/2006 14:07\r\n/c.exe\r\nV\r\n");
    EXPECT_EQ(column(s.logs.list(), 2), (std::vector<std::string> { "/c.exe", "/a.exe" }));

    const std::string quarantine = "05/03/2006 14:01\r\nAV0.QRT\r\nV0\r\n/q0\r\n";
    s.inst.dir.write("Reports/qtidx.dat", quarantine);
    s.logs.showLogs(ViewMode::Quarantine);
    // In the Quarantine view, deleteTicked reports success yet leaves the index byte for byte as
    // it was, and the row stays listed.
    s.logs.selectAll();
    ASSERT_TRUE(s.logs.deleteTicked().ok());
    EXPECT_EQ(readAll(s.inst.location.quarantineIndex()), quarantine);
    EXPECT_EQ(s.logs.list().size(), 1u);
}

TEST(LogsScreen, ADoubleClickOpensAScanReportOnlyWhenItsFileIsThere)
{
    Screens s;
    s.setShowInfoReports(1);
    const ScanLogEntry withReport = s.scanWithReport(1, "/with");
    s.append(withReport);
    s.append(s.scan(2, "/without"));
    s.append(Screens::startup(3));
    s.logs.showLogs(ViewMode::Scans);
    ASSERT_EQ(column(s.logs.list(), 1), (std::vector<std::string> { "Startup", "/without", "/with" }));
    // Row 0 is the Startup row and row 1 has no report file, so neither opens. Row 2 opens its
    // report, and row 3, past the last row, gives nothing rather than failing.
    EXPECT_EQ(s.logs.reportToOpen(0), std::nullopt);
    EXPECT_EQ(s.logs.reportToOpen(1), std::nullopt);
    EXPECT_EQ(s.logs.reportToOpen(2), withReport.reportPath);
    EXPECT_EQ(s.logs.reportToOpen(3), std::nullopt);
    s.logs.showLogs(ViewMode::Infections);
    // In the Infections view no row opens a report.
    EXPECT_EQ(s.logs.reportToOpen(0), std::nullopt);
}

} // namespace
} // namespace vz::records

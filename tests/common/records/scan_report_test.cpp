/*
 * Checks scan reports in an installation's Reports folder: how RecordLocation names and recognises
 * them, how createScanReport finds a free name, and how records are appended and read back. Each
 * record is written as two CRLF-ended lines: a two-digit code followed by its first text, then a
 * line starting 09 that carries the second text. Installation supplies a temporary folder with a
 * RecordLocation on it, and sampleTime supplies one fixed local time. The last test installs a
 * marked text source to show which texts come from the current language.
 */
#include "common/records/scan_report.h"

#include "common/files.h"
#include "common/lang/local_text.h"
#include "common/records/guard_record_writer.h"

#include "tests/common/records/record_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vz::records {
namespace {

using test::Installation;
using test::sampleTime;
using vz::test::readAll;

TEST(ScanReport, NameHasTwoBlanksBetweenDateAndTime)
{
    RecordLocation location("/opt/vodazedad");
    // The name is day, month and year, two blanks, then hour, minute and second joined by dots,
    // followed by .txt.
    EXPECT_EQ(location.reportPath(sampleTime()), "/opt/vodazedad/Reports/05.03.2006  14.07.09.txt");
}

TEST(ScanReport, OnlyAReportNameInReportsIsAReportPath)
{
    RecordLocation location("/opt/vodazedad");
    struct Case {
        const char* path;
        bool report;
    } cases[] = {
        { "/opt/vodazedad/Reports/05.03.2006  14.07.09.txt", true },
        { "/opt/vodazedad/Reports/05.03.2006 14.07.09.txt", false }, // one blank
        { "/opt/vodazedad/Reports/qtidx.dat", false },
        { "/opt/vodazedad/Reports/sub/05.03.2006  14.07.09.txt", false },
        { "/opt/vodazedad/Reports/../05.03.2006  14.07.09.txt", false },
        { "/home/ann/05.03.2006  14.07.09.txt", false },
        { "/opt/vodazedad/Reports/05.03.2006  14.07.09.txt.bak", false },
        { "/opt/vodazedad/Reports/aa.03.2006  14.07.09.txt", false },
        { "Startup", false },
    };
    // Only a direct child of Reports in exactly the report name's form passes; one blank, a
    // subfolder, .., a suffix, a letter in place of a digit or a relative name all fail.
    for (const auto& c : cases)
        EXPECT_EQ(location.isReportPath(c.path), c.report) << c.path;
}

TEST(ScanReport, EachScanStartedInOneSecondGetsAReportOfItsOwn)
{
    Installation inst;
    auto first = createScanReport(inst.location, sampleTime());
    // Both calls use the same second; the first takes that name, so the second moves on to the
    // name one second later.
    auto second = createScanReport(inst.location, sampleTime());
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, inst.location.reportPath(sampleTime()));
    LocalDateTime later = sampleTime();
    later.second = 10;
    EXPECT_EQ(*second, inst.location.reportPath(later));
    EXPECT_EQ(*second, inst.dir.file("Reports/05.03.2006  14.07.10.txt"));
    // Each is a new empty file; what one scan writes never shows in the other's.
    EXPECT_EQ(readAll(*first), "");
    // Each report receives its own record, and reading the second finds only the one written to
    // it.
    ASSERT_TRUE(appendReportRecord(*first, filesHandledRecord(1)).ok());
    ASSERT_TRUE(appendReportRecord(*second, filesHandledRecord(2)).ok());
    EXPECT_EQ(readScanReport(*second)->size(), 1u);
    EXPECT_EQ(readScanReport(*second)->front().firstText(), "2");
}

TEST(ScanReport, ATakenNameMovesOnByTheCalendar)
{
    struct Case {
        const char* name;
        LocalDateTime start;
        std::vector<const char*> taken;
        const char* created;
    } cases[] = {
        { "the last second of a year", { 2026, 12, 31, 23, 59, 59, 4 }, { "31.12.2026  23.59.59.txt" }, "01.01.2027  00.00.00.txt" },
        { "a leap day", { 2024, 2, 28, 23, 59, 59, 3 }, { "28.02.2024  23.59.59.txt" }, "29.02.2024  00.00.00.txt" },
        { "several seconds taken", { 2026, 3, 5, 14, 7, 58, 4 },
            { "05.03.2026  14.07.58.txt", "05.03.2026  14.07.59.txt", "05.03.2026  14.08.00.txt" }, "05.03.2026  14.08.01.txt" },
        { "a folder in the way", { 2026, 3, 5, 14, 7, 9, 4 }, { "05.03.2026  14.07.09.txt/" }, "05.03.2026  14.07.10.txt" },
    };
    // The names listed as taken are created first; the new name steps one second at a time across
    // minute, day, month and year boundaries, leap day included, and a folder of that name counts
    // as taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        for (const char* name : c.taken) {
            std::string taken = std::string("Reports/") + name;
            // A trailing slash marks a name to be made as a folder rather than a file.
            if (taken.ends_with('/'))
                inst.dir.mkdir(taken.substr(0, taken.size() - 1));
            else
                inst.dir.write(taken, "03another scan\r\n09\r\n");
        }
        auto created = createScanReport(inst.location, c.start);
        ASSERT_TRUE(created.ok());
        EXPECT_EQ(*created, inst.dir.file(std::string("Reports/") + c.created));
        EXPECT_EQ(readAll(*created), "");
        for (const char* name : c.taken) {
            if (!std::string_view(name).ends_with('/')) {
                // Reports already in place keep their contents, so creation never truncates or
                // reuses a taken name.
                EXPECT_EQ(readAll(inst.dir.file(std::string("Reports/") + name)), "03another scan\r\n09\r\n");
            }
        }
    }
}

TEST(ScanReport, NoReportsFolderIsTheCreationError)
{
    vz::test::TempDir dir;
    RecordLocation location(dir.path());
    auto created = createScanReport(location, sampleTime());
    ASSERT_FALSE(created.ok());
    // Without a Reports folder, creation fails with ENOENT and does not make the folder, which
    // leaves the installation folder empty.
    EXPECT_EQ(created.error().code, ENOENT);
    auto left = files::listDirectory(dir.path());
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE(left->empty());
}

TEST(ScanReport, CleanScanHoldsDescriptionStartCountAndTime)
{
    Installation inst;
    std::string report = inst.location.reportPath(sampleTime());
    for (const auto& r : { descriptionRecord({ "/home/ann" }), startRecord(sampleTime()), filesHandledRecord(1234), scanTimeRecord(7) })
        ASSERT_TRUE(appendReportRecord(report, r).ok());
    // The codes seen here are 00 for the description, 08 for the start time in hours and minutes,
    // 02 for the count of files handled and 01 for the scan time; each record's 09 line is empty.
    EXPECT_EQ(readAll(report),
        "00Scan of /home/ann\r\n09\r\n"
        "0805.03.2006  14:07\r\n09\r\n"
        "021234\r\n09\r\n"
        "01Scan time: 7 s\r\n09\r\n");
}

TEST(ScanReport, RoundTripsEveryRecordKind)
{
    Installation inst;
    std::string report = inst.location.reportPath(sampleTime());
    const std::vector<ReportRecord> written = {
        descriptionRecord({ "/home/ann", "/srv/%d" }),
        startRecord(sampleTime()),
        problemRecord("/home/ann/locked.doc", "Access denied"),
        fileRecord(RecordCode::InfectionLeft, "/home/ann/a.exe", "Eicar", "Virus can't be removed"),
        fileRecord(RecordCode::Cleaned, "/home/ann/b.exe", "W32/%s", "File cleaned successfully"),
        fileRecord(RecordCode::Deleted, "/home/ann/c.exe", "Eicar", "File deleted"),
        fileRecord(RecordCode::Quarantined, "/home/ann/100%d.exe", "Eicar", "File quarantained"),
        abortRecord("", "/home/ann/d.exe"),
        userAbortRecord(),
        filesHandledRecord(0),
        scanTimeRecord(3600),
    };
    for (const auto& r : written)
        ASSERT_TRUE(appendReportRecord(report, r).ok());
    auto read = readScanReport(report);
    ASSERT_TRUE(read.ok());
    // The records read back equal those written, field by field, for every kind in the list.
    EXPECT_EQ(*read, written);
    // Percent signs in paths and virus names are stored as given and never treated as format
    // directives.
    EXPECT_EQ((*read)[6].path(), "/home/ann/100%d.exe");
    EXPECT_EQ((*read)[6].secondText, "/home/ann/100%d.exe");
    // A problem record's first text joins the path and the message with two tabs.
    EXPECT_EQ((*read)[2].firstText(), "/home/ann/locked.doc\t\tAccess denied");
    EXPECT_EQ((*read)[8].firstText(), "Scanning aborted by user");

    // A quarantined file is written with code 10 followed by path, virus name and message
    // separated by tabs, and its path appears again on the 09 line.
    EXPECT_EQ(readAll(report).find("10/home/ann/100%d.exe\tEicar\tFile quarantained\r\n09/home/ann/100%d.exe\r\n") != std::string::npos, true);
}

TEST(ScanReport, ReaderStopsAtTheFirstEmptyLine)
{
    Installation inst;
    // The first record ends its lines with a bare LF, and the reader accepts that as well.
    std::string report = inst.dir.write("Reports/r.txt",
        "00Scan of /a\n09\n"
        "03/a/x\tEicar\tVirus can't be removed\r\n09/a/x\r\n"
        "09stray\r\n"            // a second line without its first
        "02\r\n"                 // no second line: a record cut short, passed over
        "021\r\n09\r\n"
        "01Scan time: 1 s\r\n09\r\n"
        "\r\n"
        "03/never\tread\t\r\n09/never\r\n");
    auto read = readScanReport(report);
    ASSERT_TRUE(read.ok());
    // Four records remain (description, infection, count and scan time): the stray 09 line and the
    // record cut short are skipped, and nothing after the empty line is read.
    ASSERT_EQ(read->size(), 4u);
    EXPECT_EQ((*read)[1].code, RecordCode::InfectionLeft);
    // An infection record's first text is split at its tabs, and virusName returns the second
    // field.
    EXPECT_EQ((*read)[1].virusName(), "Eicar");
    EXPECT_EQ((*read)[1].secondText, "/a/x");
    EXPECT_EQ((*read)[2].code, RecordCode::FilesHandled);
    EXPECT_EQ((*read)[2].firstText(), "1");
    EXPECT_EQ((*read)[3].code, RecordCode::ScanTime);
}

// A language whose texts are marked, with a format text that moves the name.
class MarkedTexts final : public TextSource {
public:
    // Returns a German text with %s for the guard's virus message; for any other key it returns
    // the key in angle brackets ahead of the fallback, so each text shows which key and fallback
    // produced it.
    std::string localText(std::string_view key, std::string_view fallback) const override
    {
        if (key == "guardfoundvirus")
            return "Virus %s gefunden";
        return "<" + std::string(key) + ">" + std::string(fallback);
    }
};

TEST(ScanReport, TextsComeFromTheCurrentLanguage)
{
    struct ScopedLanguage {
        ScopedLanguage() { installTextSource(std::make_shared<MarkedTexts>()); }
        // Installing nullptr on leaving the block restores the default texts for the tests that
        // follow.
        ~ScopedLanguage() { installTextSource(nullptr); }
    } language;
    // The two roots are joined by a semicolon and a blank after the localised heading.
    EXPECT_EQ(descriptionRecord({ "/a", "/b" }).firstText(), "<Scan of>Scan of /a; /b");
    EXPECT_EQ(scanTimeRecord(12).firstText(), "<ScanTime>Scan time: 12 s");
    EXPECT_EQ(userAbortRecord().firstText(), "<ScanAbort>Scanning aborted by user");
    // The virus name goes wherever the language's format puts %s, rather than being appended.
    EXPECT_EQ(guardFoundVirusText("Eicar"), "Virus Eicar gefunden");
}

} // namespace
} // namespace vz::records

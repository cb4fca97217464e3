// The HTML export of the three logs: fixed markup, escaped texts, UTF-8 throughout.
#include "vodazedad/records/html_export.h"

#include "common/files.h"
#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "tests/common/records/record_fixture.h"
#include "vodazedad/records/html_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vz::records {
namespace {

using test::Installation;
using test::sampleTime;
using vz::test::readAll;

std::string header(const std::string& title, const std::string& headings)
{
    return "<!DOCTYPE HTML PUBLIC -//W3C//DTD HTML 4.0 Transitional//EN><html><head><title>" + title
        + "</title><meta http-equiv=Content-Type content=text/html; charset=utf-8>"
          "<meta content=MSHTML 6.00.2800.1522 name=GENERATOR>"
          "<style type=text/css>body {font-family:arial; font-size:11px; background-color:#ffffff;}</style></head>"
          "<body><table WIDTH=840 border=0 ALIGN=CENTER CELLPADDING=1 CELLSPACING=1 style=font-size:12px;><tbody><tr BGCOLOR=#FFFFFF>"
        + headings + "</tr>";
}

const std::string EntryHeadings = "<td WIDTH=120><b>Date & Time</b></td><td WIDTH=240><b>Virus found</b></td>"
                                  "<td WIDTH=440><b>Infection location</b></td>";

// Each case maps raw record text to the exact expected output. The five markup characters become
// entities, and valid multi-byte UTF-8 and printf-like "%" pass through unchanged. Any byte that
// does not start or complete a valid sequence becomes the same three-byte replacement, so an
// overlong encoding cannot bring a markup character back in.
TEST(HtmlText, EscapesMarkupAndReplacesBytesThatAreNotUtf8OrControls)
{
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        { "/home/ann/a.exe", "/home/ann/a.exe" },
        { "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;" },
        { "Tom & Jerry", "Tom &amp; Jerry" },
        { "&amp;", "&amp;amp;" },
        { "\"quoted\" 'too'", "&quot;quoted&quot; &#39;too&#39;" },
        { "100%d %s", "100%d %s" },
        { "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e" },
        { "caf\xe9.exe", "caf\xef\xbf\xbd.exe" },     // Latin-1 byte
        { "cut\xc3", "cut\xef\xbf\xbd" },              // a character cut short
        { "\xc0\xbc", "\xef\xbf\xbd\xef\xbf\xbd" },    // an overlong "<" is no "<"
        // Control characters in a name show as their pictures, never as themselves.
        { "a\x1b[2Jb.exe", "a\xe2\x90\x9b[2Jb.exe" },    // ESC: U+241B
        { "line\rfeed\n.exe", "line\xe2\x90\x8d" "feed\xe2\x90\x8a.exe" },
        { "\x01tab\t\x7f", "\xe2\x90\x81tab\xe2\x90\x89\xe2\x90\xa1" },
        { "c1\xc2\x9b.exe", "c1\xef\xbf\xbd.exe" },       // U+009B, the C1 escape
    };
    // The raw text is streamed with a failure so that the failing case can be told apart from the
    // rest.
    for (const auto& c : cases)
        EXPECT_EQ(htmlText(c.text), c.html) << c.text;
}

TEST(HtmlExport, EachViewHasItsTitleHeadingsAndRowsInFileOrder)
{
    Installation inst;
    ScanLogEntry scan;
    scan.reportPath = inst.location.reportPath(sampleTime());
    scan.dateTime = "05/03/2006 14:07";
    scan.resultCode = 6 * 16 + 2;
    scan.task = "/home/ann";
    scan.duration = "01:02";
    scan.infections = 2;
    // The startup entry written first has no row in the expected Scans table, so the export leaves
    // info entries out.
    ASSERT_TRUE(appendScanLogEntry(inst.location, startupEntry(sampleTime())).ok());
    // The same entry is appended twice, with task, code and count changed in between. Code 6*16+2
    // with 2 infections is expected as the #F0C0C0 row "2 Infections found", and code 6*16 with 0
    // as the #C0F0C0 row "No infections found".
    ASSERT_TRUE(appendScanLogEntry(inst.location, scan).ok());
    scan.task = "/srv";
    scan.resultCode = 6 * 16;
    scan.infections = 0;
    ASSERT_TRUE(appendScanLogEntry(inst.location, scan).ok());
    ASSERT_TRUE(appendInfectionLogEntry(inst.location, infectionEntry(sampleTime(), "/first.exe", "One")).ok());
    ASSERT_TRUE(appendInfectionLogEntry(inst.location, infectionEntry(sampleTime(), "/second.exe", "Two")).ok());
    // Each quarantine record here is four CRLF-ended lines. The middle record's fourth line is
    // empty, and it has no row in the expected Quarantine table.
    inst.dir.write("Reports/qtidx.dat",
        "05/03/2006 14:01\r\nAV0.QRT\r\nV0\r\n/q0\r\n"
        "05/03/2006 14:02\r\nAV1.QRT\r\nV1\r\n\r\n"
        "05/03/2006 14:03\r\nAV2.QRT\r\nV2\r\n/q2\r\n");

    struct Case {
        ViewMode mode;
        std::string html;
    } cases[] = {
        { ViewMode::Scans,
            header("Scan operations",
                "<td WIDTH=120><b>Date & Time</b></td><td WIDTH=240><b>Task</b></td>"
                "<td WIDTH=72><b>Duration</b></td><td WIDTH=320><b>Results</b></td>")
                + "<tr BGCOLOR=#F0C0C0><td WIDTH=120>05/03/2006 14:07</td><td WIDTH=240>/home/ann</td><td WIDTH=72>01:02</td>"
                  "<td WIDTH=320>2 Infections found</td></tr>\n"
                  "<tr BGCOLOR=#C0F0C0><td WIDTH=120>05/03/2006 14:07</td><td WIDTH=240>/srv</td><td WIDTH=72>01:02</td>"
                  "<td WIDTH=320>No infections found</td></tr>\n"
                  "</table>\n" },
        { ViewMode::Infections,
            header("Infections", EntryHeadings)
                + "<tr BGCOLOR=#E9F0F9><td WIDTH=120>05/03/2006 14:07</td><td WIDTH=240>One</td><td WIDTH=440>/first.exe</td></tr>\n"
                  "<tr BGCOLOR=#E9F0F9><td WIDTH=120>05/03/2006 14:07</td><td WIDTH=240>Two</td><td WIDTH=440>/second.exe</td></tr>\n"
                  "</table>\n" },
        { ViewMode::Quarantine,
            header("Quarantined items", EntryHeadings)
                + "<tr BGCOLOR=#E9F0F9><td WIDTH=120>05/03/2006 14:01</td><td WIDTH=240>V0</td><td WIDTH=440>/q0</td></tr>\n"
                  "<tr BGCOLOR=#E9F0F9><td WIDTH=120>05/03/2006 14:03</td><td WIDTH=240>V2</td><td WIDTH=440>/q2</td></tr>\n"
                  "</table>\n" },
    };
    // Expected rows come oldest first, in file order, whereas the logs screen lists the newest
    // first.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(exportHtml(inst.location, c.mode), c.html);
    }
}

TEST(HtmlExport, RecordTextsAreEscapedAndTheFileIsReplacedWhole)
{
    Installation inst;
    // Markup characters, both quote kinds and a byte that is not UTF-8 sit in one path, so a
    // single row checks escaping and replacement together.
    const std::string hostile = "/home/ann/<script>alert('x')</script> & \"co\"\xe9.exe";
    ASSERT_TRUE(appendInfectionLogEntry(inst.location, infectionEntry(sampleTime(), hostile, "W32/<b>Evil</b>&Co")).ok());
    // The target starts with longer content. If the export were written in place without
    // truncating, the tail of this text would still follow the new page.
    std::string target = inst.dir.write("export.html", "an older, longer export that must not show through");
    // A mode other than the one a new file would likely get, so the check below shows that the
    // written file keeps the target's access.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(exportLogs(inst.location, ViewMode::Infections, target).ok());

    // Both record texts come out as htmlText would give them; the fixed "Date & Time" heading
    // stays as it is.
    EXPECT_EQ(readAll(target),
        header("Infections", EntryHeadings)
            + "<tr BGCOLOR=#E9F0F9><td WIDTH=120>05/03/2006 14:07</td>"
              "<td WIDTH=240>W32/&lt;b&gt;Evil&lt;/b&gt;&amp;Co</td>"
              "<td WIDTH=440>/home/ann/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;\xef\xbf\xbd.exe</td></tr>\n"
              "</table>\n");
    auto status = files::status(target);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->mode, 0640u); // the file the user chose keeps its access
    // Nothing is left beside it.
    auto names = files::listDirectory(inst.dir.path());
    ASSERT_TRUE(names.ok());
    // Exactly three names means no temporary or leftover file remains beside the target after it
    // is replaced.
    EXPECT_EQ(names->size(), 3u); // Reports, Quarantine, export.html
}

TEST(HtmlExport, RecordFilesThatCannotBeReadGiveTheTableWithoutRows)
{
    Installation inst;
    // A fresh installation has no quarantine index, and the export still yields the header and
    // closing tag with no rows in between.
    EXPECT_EQ(exportHtml(inst.location, ViewMode::Quarantine), header("Quarantined items", EntryHeadings) + "</table>\n");
    // An export into a folder that is not there fails and writes nothing.
    EXPECT_FALSE(exportLogs(inst.location, ViewMode::Scans, inst.dir.file("missing/export.html")).ok());
}

} // namespace
} // namespace vz::records

/*
 * Builds an HTML table from one of the three record files and writes it to the file the user
 * chose. exportHtml picks the view's title and heading cells, reads the matching record file, adds
 * one row per entry through scanRowHtml or entryRowHtml, and closes the table. exportLogs hands
 * that whole text to files::replaceFile. Record texts pass through htmlText, while colours and
 * column widths come from fixed strings, and an unreadable file gives valueOr({}), so the table
 * has its headings but no rows.
 */
#include "vodazedad/records/html_export.h"

#include "common/files.h"
#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "vodazedad/records/html_text.h"
#include "vodazedad/records/log_rows.h"

namespace vz::records {

namespace {

// The header as the export always wrote it, but for the charset: the texts are UTF-8
// on this system, so the header says so.
constexpr std::string_view HeaderStart = "<!DOCTYPE HTML PUBLIC -//W3C//DTD HTML 4.0 Transitional//EN><html><head><title>";
constexpr std::string_view HeaderMiddle =
    "</title><meta http-equiv=Content-Type content=text/html; charset=utf-8>"
    "<meta content=MSHTML 6.00.2800.1522 name=GENERATOR>"
    "<style type=text/css>body {font-family:arial; font-size:11px; background-color:#ffffff;}</style></head>"
    "<body><table WIDTH=840 border=0 ALIGN=CENTER CELLPADDING=1 CELLSPACING=1 style=font-size:12px;><tbody><tr BGCOLOR=#FFFFFF>";
constexpr std::string_view HeaderEnd = "</tr>";
constexpr std::string_view TableEnd = "</table>\n";

constexpr std::string_view ScanHeadings =
    "<td WIDTH=120><b>Date & Time</b></td><td WIDTH=240><b>Task</b></td>"
    "<td WIDTH=72><b>Duration</b></td><td WIDTH=320><b>Results</b></td>";
constexpr std::string_view EntryHeadings =
    "<td WIDTH=120><b>Date & Time</b></td><td WIDTH=240><b>Virus found</b></td>"
    "<td WIDTH=440><b>Infection location</b></td>";

// The parts go in this order: HeaderStart, title, HeaderMiddle, headings, HeaderEnd. The title
// lands inside <title>, and the heading cells land in the first <tr>, which HeaderEnd closes.
// Titles come only from the literals in exportHtml, so they are not passed through htmlText.
std::string header(std::string_view title, std::string_view headings)
{
    std::string out;
    out += HeaderStart;
    out += title;
    out += HeaderMiddle;
    out += headings;
    out += HeaderEnd;
    return out;
}

// The colour and result text come from scanResult, as for the list rows, so the export and the
// screen agree. The cell widths 120, 240, 72 and 320 match ScanHeadings.
std::string scanRowHtml(const ScanLogEntry& e)
{
    ScanResult r = scanResult(e);
    return "<tr BGCOLOR=#" + r.colour + "><td WIDTH=120>" + htmlText(e.dateTime) + "</td><td WIDTH=240>" + htmlText(e.task)
        + "</td><td WIDTH=72>" + htmlText(e.duration) + "</td><td WIDTH=320>" + htmlText(r.text) + "</td></tr>\n";
}

// Shared by infections and quarantine, with widths 120, 240 and 440 matching EntryHeadings; every
// such row gets RowColour::Entry.
std::string entryRowHtml(std::string_view dateTime, std::string_view virusName, std::string_view path)
{
    return "<tr BGCOLOR=#" + std::string(RowColour::Entry) + "><td WIDTH=120>" + htmlText(dateTime) + "</td><td WIDTH=240>"
        + htmlText(virusName) + "</td><td WIDTH=440>" + htmlText(path) + "</td></tr>\n";
}

} // namespace

std::string exportHtml(const RecordLocation& location, ViewMode mode)
{
    std::string out;
    switch (mode) {
    case ViewMode::Scans:
        out = header("Scan operations", ScanHeadings);
        // Info entries are always left out here, whatever ShowInfoReports says, while the logs
        // list may show them.
        for (const auto& e : readScanLog(location).valueOr({})) {
            if (e.isScan())
                out += scanRowHtml(e);
        }
        break;
    case ViewMode::Infections:
        out = header("Infections", EntryHeadings);
        for (const auto& e : readInfectionLog(location).valueOr({}))
            out += entryRowHtml(e.dateTime, e.virusName, e.path);
        break;
    case ViewMode::Quarantine:
        out = header("Quarantined items", EntryHeadings);
        // The third cell of a quarantine row is the path the item was taken from.
        for (const auto& e : listQuarantineEntries(location).valueOr({}))
            out += entryRowHtml(e.dateTime, e.virusName, e.formerPath);
        break;
    }
    // Every view ends with TableEnd, including one with no rows.
    out += TableEnd;
    return out;
}

Result<void> exportLogs(const RecordLocation& location, ViewMode mode, std::string_view target)
{
    // The whole export is built in memory before anything is written, and replaceFile's result is
    // passed back as it is.
    return files::replaceFile(target, exportHtml(location, mode));
}

} // namespace vz::records

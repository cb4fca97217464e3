/*
 * Turns scan findings into the command-line scanner's output: one text line per file, a closing
 * text summary, or a single JSON document. `ScanListing` is the observer the worker thread calls.
 * In text mode it writes each line at once through its writer. In JSON mode it keeps every finding
 * that is not clean until the caller takes them with `findings()` and hands them to `jsonSummary`
 * after the scan. Its counters and kept findings share one mutex.
 */
#include "vodazedad/scan/scan_listing.h"

#include "common/json_writer.h"
#include "common/lang/local_text.h"
#include "common/printable_text.h"

namespace vz::scan {

std::optional<std::string> findingLine(const FileFinding& f, Listing listing, const std::string& shownPath)
{
    // The path is made printable once, for every branch below.
    std::string path = printableText(shownPath);
    switch (f.kind) {
    case FileFinding::Kind::Clean:
        if (listing != Listing::All)
            return std::nullopt;
        return path + ": OK\n";
    case FileFinding::Kind::Infection: {
        if (listing == Listing::Quiet)
            return std::nullopt;
        // For example, path /a/b, virus X and a result text R give "/a/b: X FOUND (R)".
        std::string line = path + ": " + printableText(f.virusName) + " FOUND";
        if (!f.resultText.empty())
            line += " (" + printableText(f.resultText) + ")";
        return line + "\n";
    }
    // Problems are listed under every listing level, Quiet included.
    case FileFinding::Kind::Problem:
        return path + ": " + printableText(f.resultText) + " ERROR\n";
    case FileFinding::Kind::Skipped:
        if (listing != Listing::All)
            return std::nullopt;
        return path + ": " + printableText(f.resultText) + "\n";
    }
    // Reached only when `kind` holds a value outside the enum.
    return std::nullopt;
}

std::string textSummary(const ScanTotals& t)
{
    // For example, ("Scan time:", 12, " s") gives "Scan time: 12 s\n".
    auto line = [](const std::string& label, long n, const char* unit = "") { return label + " " + std::to_string(n) + unit + "\n"; };
    // The over-limit and left-alone lines appear only when their counts are above zero; every
    // other line is always printed.
    std::string out = line(LocalText("FilesScanned", "Files scanned:"), t.filesScanned)
        + line(LocalText("InfectionsFound", "Total Infections found:"), t.infections)
        + line(LocalText("cliremoved", "Infections removed:"), t.removed)
        + line(LocalText("cliwarnings", "Errors and warnings:"), t.errors)
        + (t.overLimits > 0 ? line(LocalText("clioverlimits", "Not tested whole (over the size limits):"), t.overLimits) : std::string {})
        + (t.leftAlone > 0 ? line(LocalText("clileftalone", "Not scanned (pseudo file systems, links not followed):"), t.leftAlone) : std::string {})
        + line(LocalText("ScanTime", "Scan time:"), t.seconds, " s");
    if (t.aborted)
        out += LocalText("ScanAbort", "Scanning aborted by user") + "\n";
    if (!t.reportPath.empty())
        out += LocalText("clireport", "Report:") + " " + printableText(t.reportPath) + "\n";
    return out;
}

std::string resultName(const FileFinding& f)
{
    if (f.kind == FileFinding::Kind::Clean)
        return "clean";
    if (f.kind == FileFinding::Kind::Problem)
        return "error";
    if (f.kind == FileFinding::Kind::Skipped)
        return "skipped";
    // Earlier returns mean only infections get here. A moved file is named "moved" whatever its
    // record code says.
    if (f.moved)
        return "moved";
    switch (f.code) {
    case records::RecordCode::Quarantined: return "quarantined";
    case records::RecordCode::Cleaned: return "cleaned";
    case records::RecordCode::Deleted: return "deleted";
    // Covers `InfectionLeft` and any other code, such as a failed repair.
    default: return "left";
    }
}

std::string jsonSummary(const ScanTotals& t, const std::vector<FileFinding>& findings,
    const std::function<std::string(const std::string&)>& shownPath)
{
    JsonWriter json;
    // Unlike the text summary, every count is written, even when it is zero.
    json.beginObject()
        .key("files_scanned").number(t.filesScanned)
        .key("infections").number(t.infections)
        .key("removed").number(t.removed)
        .key("errors").number(t.errors)
        .key("not_tested_whole").number(t.overLimits)
        .key("not_scanned").number(t.leftAlone)
        .key("records_not_written").number(t.recordsNotWritten)
        .key("aborted").boolean(t.aborted)
        .key("scan_time_seconds").number(t.seconds)
        .key("report");
    // Without a report, the value is JSON null rather than an empty string.
    if (t.reportPath.empty())
        json.null();
    else
        json.string(t.reportPath);
    json.key("findings").beginArray();
    for (const auto& f : findings) {
        // `shownPath` lets the private copy of standard input appear as "stdin". The virus field
        // is null for anything but an infection.
        json.beginObject().key("path").string(shownPath(f.path)).key("virus");
        if (f.kind == FileFinding::Kind::Infection)
            json.string(f.virusName);
        else
            json.null();
        json.key("result").string(resultName(f))
            .key("action").string(f.resultText)
            .key("code").number(static_cast<int>(f.code))
            .endObject();
    }
    json.endArray().endObject();
    return json.text() + "\n";
}

ScanListing::ScanListing(Listing listing, bool json, Writer write)
    : m_listing(listing)
    , m_json(json)
    , m_write(std::move(write))
{
}

std::string ScanListing::shownPath(const std::string& path) const
{
    return !m_stdinPath.empty() && path == m_stdinPath ? std::string("stdin") : path;
}

void ScanListing::fileHandled(const FileFinding& finding)
{
    // Skipped targets are counted in both modes, before the mode decides what is shown.
    if (finding.kind == FileFinding::Kind::Skipped) {
        std::lock_guard lock(m_mutex);
        ++m_leftAlone;
    }
    if (m_json) {
        // Clean files are not kept, so the JSON findings hold infections, problems and skipped
        // targets.
        if (finding.kind != FileFinding::Kind::Clean) {
            std::lock_guard lock(m_mutex);
            m_findings.push_back(finding);
        }
        // In JSON mode nothing is printed per file.
        return;
    }
    // The writer is called outside the lock.
    if (auto line = findingLine(finding, m_listing, shownPath(finding.path)))
        m_write(stdout, *line);
}

void ScanListing::recordsAreNotThisUsers()
{
    // Makes every later `recordNotWritten` stay silent, while it still counts.
    m_recordsNotThisUsers = true;
    m_write(stderr,
        "vodazedad-scan: the scan report and logs of this installation are written only by its administrators "
        "(root and the group \"vodazedad\"): this scan is not recorded\n");
}

void ScanListing::recordNotWritten(const Error& error)
{
    {
        std::lock_guard lock(m_mutex);
        // The post-increment counts every failure. Only the first call, and only while the flag is
        // false, goes on to the message: the first call sees 0, the second sees 1 and returns.
        if (m_recordsNotWritten++ > 0 || m_recordsNotThisUsers)
            return; // said once: the rest most likely fail for the same reason
    }
    m_write(stderr, "vodazedad-scan: a record could not be written: " + printableText(error.text()) + "\n");
}

std::vector<FileFinding> ScanListing::findings() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, taken under the lock.
    return m_findings;
}

long ScanListing::recordsNotWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_recordsNotWritten;
}

long ScanListing::leftAlone() const
{
    std::lock_guard lock(m_mutex);
    return m_leftAlone;
}

} // namespace vz::scan

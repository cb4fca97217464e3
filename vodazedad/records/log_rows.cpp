/*
 * Turns the scan, infection and quarantine records into list columns and rows, in the user's
 * language through LocalText with English fallbacks. scanResult decides a scan entry's result
 * text, picture and colour from its status. Both scanRow here and the HTML export use it, so the
 * two show a scan the same way. Infection and quarantine rows have the same three-cell shape and
 * differ only in their path field.
 */
#include "vodazedad/records/log_rows.h"

#include "common/lang/local_text.h"

#include <string>

namespace vz::records {

namespace {

// Headings used by more than one column list, so each is looked up under a single key.
std::string dateAndTime() { return LocalText("dateandtime", "Date and time"); }
std::string virusFound() { return LocalText("infectionfound", "Virus found"); }
std::string location() { return LocalText("location", "Location"); }

} // namespace

ScanResult scanResult(const ScanLogEntry& e)
{
    // The picture says how the scan ended, as the row's colour does: a guard detection
    // (scan type 0) must not show the tick of a clean scan.
    ScanResult r { {}, NoImage, {} };
    // With status Completed and 0 warnings the scan shows as clean. With 3 warnings it reads "3
    // Warnings" on the yellow colour. Every status other than Completed and Aborted falls to
    // default and shows the infection count, e.g. 2 gives "2 Infections found".
    switch (e.status()) {
    case ScanStatus::Completed:
        if (e.warnings == 0) {
            r.text = LocalText("allok", "No infections found");
            r.image = ListImage::Cleaned;
            r.colour = RowColour::NoInfections;
        } else {
            r.text = std::to_string(e.warnings) + " " + LocalText("warning", "Warnings");
            r.image = ListImage::Warnings;
            r.colour = RowColour::WarningsOrAborted;
        }
        break;
    case ScanStatus::Aborted:
        r.text = LocalText("aborted", "Scan aborted by user");
        r.image = ListImage::Warnings;
        r.colour = RowColour::WarningsOrAborted;
        break;
    default:
        r.text = std::to_string(e.infections) + " " + LocalText("infected", "Infections found");
        r.image = ListImage::Infected;
        r.colour = RowColour::Infections;
        break;
    }
    // Only the picture is cleared; the text and colour chosen by the status stay.
    if (e.resultCode < 0)
        r.image = NoImage; // an unreadable code says nothing about the scan
    return r;
}

std::vector<ListColumn> scanColumns()
{
    // The fixed widths add up to the number given to restColumn: 144 + 260 + 60 = 464.
    return {
        fixedColumn(dateAndTime(), 144),
        pathColumn(fixedColumn(LocalText("task", "Task"), 260)),
        fixedColumn(LocalText("duration", "Duration"), 60),
        restColumn(LocalText("results", "Results"), 464),
    };
}

std::vector<ListColumn> infectionColumns()
{
    // 144 + 160 = 304, the width the Location column leaves to the others.
    return { fixedColumn(dateAndTime(), 144), fixedColumn(virusFound(), 160), pathColumn(restColumn(location(), 304)) };
}

std::vector<ListColumn> quarantineColumns()
{
    // 128 + 160 = 288, as for infections but with a narrower date column.
    return { fixedColumn(dateAndTime(), 128), fixedColumn(virusFound(), 160), pathColumn(restColumn(location(), 288)) };
}

ListRow scanRow(const ScanLogEntry& e)
{
    // For an info entry, its reportPath holds the title and shows in the Task cell. It has no
    // duration, result or colour, only the info picture.
    if (!e.isScan())
        return ListRow { { e.dateTime, e.reportPath, {}, {} }, ListImage::Info, {}, {}, false };
    ScanResult r = scanResult(e);
    return ListRow { { e.dateTime, e.task, e.duration, r.text }, r.image, r.colour, {}, false };
}

ListRow infectionRow(const InfectionLogEntry& e)
{
    // The row colour is copied into a std::string because ListRow stores an owned colour.
    return ListRow { { e.dateTime, e.virusName, e.path }, NoImage, std::string(RowColour::Entry), {}, false };
}

ListRow quarantineRow(const QuarantineEntry& e)
{
    return ListRow { { e.dateTime, e.virusName, e.formerPath }, NoImage, std::string(RowColour::Entry), {}, false };
}

} // namespace vz::records

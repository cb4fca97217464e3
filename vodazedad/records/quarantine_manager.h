#pragma once

#include "common/records/quarantine_index.h"
#include "common/records/record_location.h"
#include "vodazedad/records/quarantine_files.h"
#include "vodazedad/records/report_list.h"

#include <optional>
#include <string>
#include <vector>

namespace vz::records {

// The fixed texts of the quarantine screen, in the user's language.
struct QuarantineScreenTexts {
    std::string title;
    std::string description;
    std::string deleteButton;
    std::string restoreButton;
    std::string selectAllButton;
};
QuarantineScreenTexts quarantineScreenTexts();

// An item that Restore File or Delete left in the quarantine, and why.
struct KeptItem {
    QuarantineEntry entry;
    std::string reason;
};

// What one Restore File or Delete did.
struct QuarantineActionResult {
    int done = 0;               // items restored or deleted; their entries are gone
    std::vector<KeptItem> kept; // items left in the quarantine with their entries
    // The index could not be rewritten: the entries of the items done are still listed
    // (a later restore of one finds its file missing; deleting it drops the entry).
    std::optional<Error> indexError;
};

// The quarantine screen without its widgets: the items of the quarantine index, newest
// on top, with Restore File, Delete and Select All.
class QuarantineManager {
public:
    QuarantineManager(RecordLocation location, QuarantineFiles& files);

    // Fills the list from the index (items without a former path are left out): on
    // entering the screen, on the logs screen's third tab and after every action.
    void showQuarantineList();

    const ReportList& list() const { return m_list; }
    void setTicked(std::size_t row, bool ticked) { m_list.setTicked(row, ticked); }
    void selectAll() { m_list.selectAll(); }

    // Restore File: moves each ticked item back to its former path, top to bottom.
    // The entry of an item moved back leaves the index; an item that could not be
    // moved back keeps its entry, and its row, shown again, carries the reason.
    QuarantineActionResult restoreTicked();

    // Delete: deletes each ticked item's file for good. An item whose file is already
    // gone counts as deleted; one whose file cannot be deleted keeps its entry and its
    // row carries the reason.
    QuarantineActionResult deleteTicked();

private:
    QuarantineActionResult finish(QuarantineActionResult result, const std::vector<QuarantineEntry>& done);

    RecordLocation m_location;
    QuarantineFiles& m_files;
    ReportList m_list;
    std::vector<QuarantineEntry> m_rowEntries; // the entry behind each row, in row order
};

// The reason a screen shows for an item not moved back.
std::string restoreProblemText(RestoreProblem problem);

} // namespace vz::records

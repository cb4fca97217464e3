/*
 * Turns the quarantine index into the screen's list and carries out Restore File and Delete on the
 * ticked rows. showQuarantineList fills the list and m_rowEntries together, so a row number finds
 * its entry. Each action asks QuarantineFiles to move or delete each ticked item's file, then
 * hands the items done to finish. finish rewrites the index without them, rebuilds the list and
 * notes on each kept row why it stayed. The actions depend on the list and m_rowEntries both
 * coming from the same showQuarantineList call.
 */
#include "vodazedad/records/quarantine_manager.h"

#include "common/lang/local_text.h"
#include "vodazedad/records/chosen_entries.h"
#include "vodazedad/records/log_rows.h"

namespace vz::records {

QuarantineScreenTexts quarantineScreenTexts()
{
    return {
        LocalText("Quarantined Items", "Quarantined Items"),
        LocalText("Quarantine description",
            "Please select the item(s) you want to delete or restore.\nThen select the action you want to perform on the selected items."),
        LocalText("Delete", "Delete"),
        LocalText("Restore", "Restore File"),
        LocalText("select all", "Select All"),
    };
}

std::string restoreProblemText(RestoreProblem problem)
{
    // Failed, and any value outside the listed ones, falls out of the switch to the general text
    // below.
    switch (problem) {
    case RestoreProblem::None: return {};
    case RestoreProblem::FileMissing: return LocalText("restorenofile", "The quarantined file is missing");
    case RestoreProblem::NotAFile: return LocalText("restorenotfile", "The quarantined item is not a file");
    case RestoreProblem::FormerPathTaken: return LocalText("restoreexists", "Something of that name is at the former location now");
    case RestoreProblem::FolderMissing: return LocalText("restorenofolder", "The former folder no longer exists");
    case RestoreProblem::LinkOnTheWay: return LocalText("restorelink", "A folder on the way to the former location is now a link or a file");
    case RestoreProblem::AccessDenied: return LocalText("accdenied", "Access denied");
    case RestoreProblem::Failed: break;
    }
    return LocalText("restorefailed", "The file could not be moved back");
}

QuarantineManager::QuarantineManager(RecordLocation location, QuarantineFiles& files)
    : m_location(std::move(location))
    , m_files(files)
{
}

void QuarantineManager::showQuarantineList()
{
    m_rowEntries.clear();
    std::vector<ListRow> rows;
    // An index that cannot be read shows an empty list rather than an error.
    auto entries = listQuarantineEntries(m_location).valueOr({});
    // The index is walked from its end, so its last entry becomes row 0; both vectors are pushed
    // together, so row i of the list is always m_rowEntries[i].
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        m_rowEntries.push_back(*it);
        rows.push_back(quarantineRow(*it));
    }
    m_list = ReportList(quarantineColumns(), std::move(rows));
}

QuarantineActionResult QuarantineManager::restoreTicked()
{
    QuarantineActionResult result;
    std::vector<QuarantineEntry> done;
    // Rows are taken top to bottom, and each restore stands alone: one refusal does not stop the
    // rest.
    for (std::size_t row : m_list.tickedRows()) {
        const QuarantineEntry& e = m_rowEntries[row];
        RestoreResult restored = m_files.restore(m_location.quarantineFolder(), e.fileName, e.formerPath);
        if (restored.ok())
            done.push_back(e);
        else
            result.kept.push_back({ e, restoreProblemText(restored.problem) });
    }
    return finish(std::move(result), done);
}

QuarantineActionResult QuarantineManager::deleteTicked()
{
    QuarantineActionResult result;
    std::vector<QuarantineEntry> done;
    for (std::size_t row : m_list.tickedRows()) {
        const QuarantineEntry& e = m_rowEntries[row];
        auto removed = m_files.remove(m_location.quarantineFolder(), e.fileName);
        // A file already gone is deleted as far as the user is concerned; keeping its
        // entry would leave a row nothing could ever remove.
        if (removed)
            done.push_back(e);
        else
            result.kept.push_back({ e, LocalText("deletefailed", "The file could not be deleted") });
    }
    return finish(std::move(result), done);
}

QuarantineActionResult QuarantineManager::finish(QuarantineActionResult result, const std::vector<QuarantineEntry>& done)
{
    result.done = static_cast<int>(done.size());
    if (!done.empty()) {
        // The items done are gathered into one set, so the index is rewritten once for all of
        // them, not once per item.
        ChosenEntries<QuarantineEntry> chosen;
        for (const auto& e : done)
            chosen.add(e);
        // The remaining entries keep their order and their lines as written.
        auto rewritten = rewriteQuarantineIndex(m_location, [&](const QuarantineEntry& e) { return chosen.keep(e); });
        // A failed rewrite does not undo the restores or deletions already made; it is only
        // reported through indexError.
        if (!rewritten)
            result.indexError = rewritten.error();
    }
    // The list is rebuilt before the notes are set, since rebuilding replaces every row and would
    // drop them.
    showQuarantineList();
    // Each kept item's row says why; of two equal entries each gets one note.
    for (const auto& kept : result.kept) {
        for (std::size_t row = 0; row < m_rowEntries.size(); ++row) {
            // Rows are matched by equal entry, not by old row number, because rows shift once done
            // entries leave; the empty-note test sends a second equal kept entry to the next equal
            // row.
            if (m_rowEntries[row] == kept.entry && m_list.rows()[row].note.empty()) {
                m_list.setNote(row, kept.reason);
                break;
            }
        }
    }
    return result;
}

} // namespace vz::records

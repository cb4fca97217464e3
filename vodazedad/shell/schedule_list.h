#pragma once

#include "vodazedad/shell/schedules.h"

#include <optional>
#include <string>
#include <vector>

namespace vz {

// The icon of the status column: one of the program's two 16 x 16 icons.
enum class ScheduleStatusImage { Active, Inactive };

// One row of the schedule list: a scan entry (2 to 9) with a non-empty path.
struct ScheduleRow {
    int entry = 0;
    bool checked = false; // the check box that Edit and Delete act on
    ScheduleStatusImage status = ScheduleStatusImage::Inactive;
    std::string days;     // names of the set days, Sunday first, joined by ","
    std::string time;     // "%02d:%02d "
    std::string path;
};

struct ScheduleColumn {
    std::string title;
    int width = 0; // pixels at 96 dots per inch; 0: the rest of the list's width
};

// The Schedule screen's list without its widgets. Every command that changes an entry
// saves the table at once; the rows are then filled again from the registry.
class ScheduleList {
public:
    explicit ScheduleList(Schedules& schedules);

    // The check box column, "Status", "Days", "Time", "Path".
    static std::vector<ScheduleColumn> columns();

    // Reads the table and makes one row per scan entry with a path, in entry order.
    // Every check box starts clear.
    void refresh();

    const std::vector<ScheduleRow>& rows() const { return m_rows; }
    void setChecked(int row, bool checked);
    void selectAll();

    // New: the first free scan entry, made active, for the editor (which starts it
    // from the current time). When all eight are used, the "maxschedules" message
    // with the program title as caption, and nothing changes.
    std::optional<int> newSchedule();
    // Edit: the entry of the first checked row; nothing when no row is checked.
    std::optional<int> editSchedule() const;
    // Double click on a row (not on its check box): its entry.
    std::optional<int> entryOfRow(int row) const;
    // Delete: empties the path of every checked row's entry, saves and refills.
    void deleteChecked();
    // A click on the status column: switches the entry's active flag, saves, refills.
    void toggleStatus(int row);

    // Back from the editor: the list shows what the editor saved.
    void returnFromEditor() { refresh(); }

private:
    Schedules& m_schedules;
    std::vector<ScheduleRow> m_rows;
};

// "Sunday,Tuesday" for the set day flags 1 to 7, each name in the current language;
// for a schedule with a date, that date as "dd.mm.yyyy" (as the editor shows it).
std::string scheduleDaysText(const ScheduleEntry& entry);
// "%02d:%02d " with the entry's hour and minute, or its once time when it has a date.
std::string scheduleTimeText(const ScheduleEntry& entry);
// The English day names, which are also their text keys; index 0 is Sunday.
const char* dayNameKey(int day);

} // namespace vz

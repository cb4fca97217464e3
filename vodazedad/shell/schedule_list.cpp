/*
 * Builds the rows of the Schedule screen from the shared Schedules table and turns list commands
 * into table changes. refresh() reloads the table and makes one row per scan entry with a
 * non-empty path, formatting the days and time with scheduleDaysText and scheduleTimeText. Rows
 * keep their entry index, so delete and the status toggle change the entry directly. They then
 * save the whole table and call refresh() again, which also clears every check box.
 */
#include "vodazedad/shell/schedule_list.h"

#include "common/lang/local_text.h"

#include <cstdio>

namespace vz {

namespace {

constexpr const char* DayNames[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };

bool validRow(const std::vector<ScheduleRow>& rows, int row)
{
    return row >= 0 && static_cast<std::size_t>(row) < rows.size();
}

} // namespace

const char* dayNameKey(int day)
{
    // An index outside 0 to 6 falls back to Sunday instead of reading past the array; both 7 and
    // -1 give "Sunday".
    return DayNames[day >= 0 && day < 7 ? day : 0];
}

std::string scheduleDaysText(const ScheduleEntry& entry)
{
    // A schedule with a date runs on that date alone, whatever its days say.
    if (entry.once) {
        char date[32];
        // Day first, each part zero-padded, so day 5 of month 9 starts "05.09.".
        std::snprintf(date, sizeof date, "%02d.%02d.%04d", entry.onceDay, entry.onceMonth, entry.onceYear);
        return date;
    }
    std::string text;
    for (int day = 0; day < 7; ++day) {
        // Day d is flag d + 1; flag 0 is not read.
        if (!entry.dayFlags[static_cast<std::size_t>(day) + 1])
            continue;
        if (!text.empty())
            text += ',';
        text += LocalText(DayNames[day], DayNames[day]);
    }
    return text;
}

std::string scheduleTimeText(const ScheduleEntry& entry)
{
    char text[32];
    // The trailing blank is part of the text; while a date is set, the once time replaces the
    // weekly time.
    if (entry.once)
        std::snprintf(text, sizeof text, "%02d:%02d ", entry.onceHour, entry.onceMinute);
    else
        std::snprintf(text, sizeof text, "%02d:%02d ", entry.hour, entry.minute);
    return text;
}

ScheduleList::ScheduleList(Schedules& schedules)
    : m_schedules(schedules)
{
}

std::vector<ScheduleColumn> ScheduleList::columns()
{
    return {
        { "", 24 },
        { LocalText("status", "Status"), 48 },
        { LocalText("days", "Days"), 260 },
        { LocalText("time", "Time"), 60 },
        { LocalText("Path", "Path"), 0 },
    };
}

void ScheduleList::refresh()
{
    m_schedules.load();
    m_rows.clear();
    for (int k = FirstScanEntry; k <= LastScanEntry; ++k) {
        const ScheduleEntry& entry = m_schedules.entry(k);
        // An empty path marks a free entry, which gets no row.
        if (entry.path.empty())
            continue;
        // Every row starts unchecked, so a refresh drops all earlier checks.
        m_rows.push_back({ k, false, entry.active ? ScheduleStatusImage::Active : ScheduleStatusImage::Inactive,
            scheduleDaysText(entry), scheduleTimeText(entry), entry.path });
    }
}

void ScheduleList::setChecked(int row, bool checked)
{
    if (validRow(m_rows, row))
        m_rows[static_cast<std::size_t>(row)].checked = checked;
}

void ScheduleList::selectAll()
{
    for (auto& row : m_rows)
        row.checked = true;
}

std::optional<int> ScheduleList::newSchedule()
{
    for (int k = FirstScanEntry; k <= LastScanEntry; ++k) {
        ScheduleEntry& entry = m_schedules.entry(k);
        // Only the active flag is set and nothing is saved. The path stays empty, so the entry
        // still counts as free until the editor adds a folder.
        if (entry.path.empty()) {
            entry.active = true;
            return k;
        }
    }
    // All eight scan entries have paths: the message is shown and nothing changes.
    m_schedules.ui().messageBox(
        LocalText("maxschedules", "Max. 8 Schedules are allowed !\nPlease modify or delete an existing schedule."),
        m_schedules.caption(), MessageIcon::None, MessageButtons::Ok);
    return std::nullopt;
}

std::optional<int> ScheduleList::editSchedule() const
{
    // The first checked row in row order, which is entry order.
    for (const auto& row : m_rows) {
        if (row.checked)
            return row.entry;
    }
    return std::nullopt;
}

std::optional<int> ScheduleList::entryOfRow(int row) const
{
    if (!validRow(m_rows, row))
        return std::nullopt;
    return m_rows[static_cast<std::size_t>(row)].entry;
}

void ScheduleList::deleteChecked()
{
    // The rows name their entries, so emptying one entry cannot shift which entry
    // another checked row stands for.
    std::vector<int> entries;
    for (const auto& row : m_rows) {
        if (row.checked)
            entries.push_back(row.entry);
    }
    if (entries.empty())
        return;
    // Clearing the path is what frees an entry; its other fields stay in the table.
    for (int k : entries)
        m_schedules.entry(k).path.clear();
    m_schedules.save();
    refresh();
}

void ScheduleList::toggleStatus(int row)
{
    // An invalid row number does nothing.
    auto entry = entryOfRow(row);
    if (!entry)
        return;
    ScheduleEntry& e = m_schedules.entry(*entry);
    e.active = !e.active;
    m_schedules.save();
    refresh();
}

} // namespace vz

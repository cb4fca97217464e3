/*
 * Edits one scan entry of the shared schedule table without any widgets. open() copies the entry
 * into m_entry and fills the view from it, or from the clock when the entry is free. Each setter
 * refuses input while closed or out of range. Otherwise it updates the view and m_entry together
 * and calls save(), which writes m_entry back into the table and saves the whole table. The once
 * fields go through storeOnce(), which copies the view's date and once time into the entry.
 * showPath() and showActive() rebuild the view texts that depend on the path and the active flag.
 */
#include "vodazedad/shell/schedule_editor.h"

#include "common/lang/local_text.h"

#include <algorithm>
#include <chrono>

namespace vz {

namespace {

// Index 0 is Sunday, matching day box 0 and day flag 1; each English name doubles as its text key.
constexpr const char* DayNames[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };

bool isClockTime(int hour, int minute)
{
    // A 24-hour clock: 23:59 passes, while 24:00 and 12:60 are refused.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// A date the once field can hold ("%04d") that is on the calendar.
bool isCalendarDate(int year, int month, int day)
{
    // The coarse range check comes first so the casts to unsigned below never see a negative
    // value; day -1 would otherwise wrap to a huge unsigned number.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // ok() rejects values that pass the coarse check but are not on the calendar, such as April 31
    // or February 29 in a year that is not a leap year.
    return std::chrono::year_month_day { std::chrono::year { year }, std::chrono::month { static_cast<unsigned>(month) },
        std::chrono::day { static_cast<unsigned>(day) } }
        .ok();
}

// Every refusal carries the same source label, so only the text tells which value was rejected.
Error refused(std::string what)
{
    return Error::withText("schedule editor", std::move(what));
}

} // namespace

ScheduleEditorTexts scheduleEditorTexts()
{
    ScheduleEditorTexts t;
    t.explanation = LocalText("scheduleparams",
        "Please select the folders to scan and the day(s) and the time for the automatic scan.\n\n"
        "You can deactivate the schedule if you want to suspend it temporarily.");
    t.daysGroup = LocalText("days", "Days");
    // Day names use the English name as both key and text, in DayNames order, so dayNames[0] is
    // Sunday.
    for (int d = 0; d < 7; ++d)
        t.dayNames[static_cast<std::size_t>(d)] = LocalText(DayNames[d], DayNames[d]);
    t.specificGroup = LocalText("specific time", "Specific Date && Time only");
    t.specificText = LocalText("specifictime", "Activate this option to scan once only on a specific date:");
    t.timeGroup = LocalText("time", "Time");
    t.timeText = LocalText("schedtime", "Please select the time for the scan to be executed:");
    t.scanGroup = LocalText("Scheduled scan", "Scheduled scan");
    t.selectPath = LocalText("selectpath", "Click on Add Folder to select folders for this scan schedule.");
    t.addFolder = LocalText("Add Folder", "Add Folder");
    t.removeFolder = LocalText("removefolder", "Remove");
    t.back = LocalText("Back", "Back");
    return t;
}

// Splits at each ';' and drops only leading blanks, so "a; b" gives "a" and "b". A part that is
// empty (as between ";;") or made only of blanks is skipped, and trailing blanks stay.
std::vector<std::string> scheduleFolders(std::string_view path)
{
    std::vector<std::string> folders;
    while (!path.empty()) {
        auto end = path.find(';');
        std::string_view folder = path.substr(0, end);
        auto start = folder.find_first_not_of(' ');
        if (start != std::string_view::npos)
            folders.emplace_back(folder.substr(start));
        // The last part has no ';' after it; without this break, remove_prefix(npos + 1) would
        // wrap to remove_prefix(0) and the loop would never end.
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return folders;
}

ScheduleEditor::ScheduleEditor(Schedules& schedules, const Clock& clock)
    : m_schedules(schedules)
    , m_clock(clock)
{
}

Result<void> ScheduleEditor::open(int index)
{
    if (index < FirstScanEntry || index > LastScanEntry)
        return refused("entry " + std::to_string(index) + " is not a scan schedule");
    m_open = true;
    // The view is reset so nothing from a previously opened entry survives. The index is recorded
    // because save() writes back to it.
    m_view = {};
    m_view.entry = index;
    // The editor works on a copy; the table changes only when save() writes the copy back.
    m_entry = m_schedules.entry(index);
    ScheduleEntry& e = m_entry;
    LocalDateTime now = m_clock.now();
    // An empty path marks a free entry. Whatever else the table holds for it is discarded, and the
    // new schedule starts active at the current time with no days and no date.
    if (e.path.empty()) {
        e = ScheduleEntry {};
        e.active = true;
        e.hour = now.hour;
        e.minute = now.minute;
    }
    // Day box d maps to day flag d + 1; flag 0 is neither shown nor changed in this file.
    for (std::size_t d = 0; d < 7; ++d)
        m_view.days[d] = e.dayFlags[d + 1];
    m_view.hour = e.hour;
    m_view.minute = e.minute;
    // onceYear 0 means no date was ever stored. The pickers then show the current date and time,
    // and storeOnce() copies them into the entry at the first once-related change.
    if (e.onceYear != 0) {
        m_view.year = e.onceYear;
        m_view.month = e.onceMonth;
        m_view.day = e.onceDay;
        m_view.onceHour = e.onceHour;
        m_view.onceMinute = e.onceMinute;
    } else {
        m_view.year = now.year;
        m_view.month = now.month;
        m_view.day = now.day;
        m_view.onceHour = now.hour;
        m_view.onceMinute = now.minute;
    }
    // The once flag decides which pickers are live: the date and once time while it is set, the
    // days and weekly time otherwise.
    m_view.dateChecked = e.once;
    m_view.onceTimeEnabled = e.once;
    m_view.weeklyEnabled = !e.once;
    showPath();
    showActive();
    return Success {};
}

Result<void> ScheduleEditor::setDay(int day, bool on)
{
    if (!m_open || day < 0 || day > 6)
        return refused("no day box " + std::to_string(day));
    m_view.days[static_cast<std::size_t>(day)] = on;
    // View and entry change together so save() stores exactly what the boxes show; day 0 (Sunday)
    // sets dayFlags[1].
    m_entry.dayFlags[static_cast<std::size_t>(day) + 1] = on;
    // Each accepted change saves the whole table at once; there is no separate apply step.
    save();
    return Success {};
}

Result<void> ScheduleEditor::setTime(int hour, int minute)
{
    if (!m_open || !isClockTime(hour, minute))
        return refused("no clock time " + std::to_string(hour) + ":" + std::to_string(minute));
    m_view.hour = hour;
    m_view.minute = minute;
    m_entry.hour = hour;
    m_entry.minute = minute;
    save();
    return Success {};
}

void ScheduleEditor::setDateChecked(bool checked)
{
    if (!m_open)
        return;
    // Unchecking clears only the once flag. The view still holds the date and once time, so
    // checking again stores them back unchanged.
    m_view.dateChecked = checked;
    m_view.onceTimeEnabled = checked;
    m_view.weeklyEnabled = !checked;
    storeOnce();
    save();
}

Result<void> ScheduleEditor::setDate(int year, int month, int day)
{
    // Matches the date picker being disabled while the check box is clear.
    if (!m_open || !m_view.dateChecked)
        return refused("the date is not checked");
    // Refused before anything changes, so neither the view nor the entry takes the bad date.
    if (!isCalendarDate(year, month, day))
        return refused("no calendar date " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day));
    m_view.year = year;
    m_view.month = month;
    m_view.day = day;
    // storeOnce copies the whole once group, including the once time, not only the three date
    // fields.
    storeOnce();
    save();
    return Success {};
}

Result<void> ScheduleEditor::setOnceTime(int hour, int minute)
{
    if (!m_open || !m_view.onceTimeEnabled)
        return refused("the once time is disabled");
    if (!isClockTime(hour, minute))
        return refused("no clock time " + std::to_string(hour) + ":" + std::to_string(minute));
    m_view.onceHour = hour;
    m_view.onceMinute = minute;
    storeOnce();
    save();
    return Success {};
}

bool ScheduleEditor::addFolder(std::string_view folder)
{
    // Empty input changes nothing and shows no message.
    if (!m_open || folder.empty())
        return false;
    UserInterface& ui = m_schedules.ui();
    // Checked first because scheduleFolders would split such a name into two folders.
    if (folder.find(';') != std::string_view::npos) {
        ui.messageBox(LocalText("schedulefoldername",
                          "Folders whose names contain a semicolon (;) cannot be scanned on a schedule."),
            m_schedules.caption(), MessageIcon::Warning, MessageButtons::Ok);
        return false;
    }
    ScheduleEntry& e = m_entry;
    // The duplicate and count checks run on the folders as stored. The comparison is exact, so the
    // same folder written with a different case counts as new.
    auto folders = scheduleFolders(e.path);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end())
        return false;
    // With 15 folders already in the path, 15 >= 15 refuses the sixteenth.
    if (folders.size() >= static_cast<std::size_t>(MaxScheduleFolders)) {
        ui.messageBox(LocalText("maxschedulefolders", "Max. 15 folders per schedule are allowed !"),
            m_schedules.caption(), MessageIcon::Warning, MessageButtons::Ok);
        return false;
    }
    // The separator goes only between folders, so a one-folder path has none.
    if (!e.path.empty())
        e.path += ScheduleFolderSeparator;
    e.path += folder;
    // Both the raw path and the split list are refreshed before saving, so the view matches what
    // is written.
    showPath();
    save();
    return true;
}

bool ScheduleEditor::removeFolders(const std::vector<int>& positions)
{
    if (!m_open)
        return false;
    // Positions index this split list, the same list that showPath() put into view().folders.
    const auto folders = scheduleFolders(m_entry.path);
    std::string kept;
    bool removed = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // Each folder's index is looked up in positions. Duplicate positions remove a folder only
        // once, and negative or too-large positions match nothing.
        if (std::find(positions.begin(), positions.end(), static_cast<int>(i)) != positions.end()) {
            removed = true;
            continue;
        }
        // Rebuilding with the standard separator also normalizes the kept folders: each ';' is
        // followed by exactly one blank, and blank-only parts are gone.
        if (!kept.empty())
            kept += ScheduleFolderSeparator;
        kept += folders[i];
    }
    // Nothing is saved when no position matched a folder.
    if (!removed)
        return false;
    m_entry.path = kept;
    showPath();
    save();
    return true;
}

void ScheduleEditor::switchActive()
{
    if (!m_open)
        return;
    ScheduleEntry& e = m_entry;
    // The button and state texts follow through showActive() before the save.
    e.active = !e.active;
    showActive();
    save();
}

void ScheduleEditor::storeOnce()
{
    ScheduleEntry& e = m_entry;
    // The view is the source for the once group, unlike the days and weekly time, which their
    // setters write into both.
    e.once = m_view.dateChecked;
    e.onceYear = m_view.year;
    e.onceMonth = m_view.month;
    e.onceDay = m_view.day;
    e.onceHour = m_view.onceHour;
    e.onceMinute = m_view.onceMinute;
}

void ScheduleEditor::showActive()
{
    const bool active = m_entry.active;
    m_view.activateText = active ? LocalText("Deactivate", "Deactivate") : LocalText("Activate", "Activate");
    m_view.stateText = active ? LocalText("schedulestateactive", "This schedule is active")
                              : LocalText("schedulestateinactive", "This schedule is deactivated");
}

void ScheduleEditor::showPath()
{
    m_view.path = m_entry.path;
    m_view.folders = scheduleFolders(m_entry.path);
}

void ScheduleEditor::save()
{
    // The editor's copy is the entry: whatever read the table meanwhile, what is
    // saved is what the controls show. A refused write was shown as "Error creating
    // key"; the controls keep what the user chose, and the next change tries again.
    m_schedules.entry(m_view.entry) = m_entry;
    // Schedules::save() shows any write failure and notifies the service itself; its result is not
    // needed here.
    m_schedules.save();
}

} // namespace vz

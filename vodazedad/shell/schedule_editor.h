#pragma once

#include "common/date_time.h"
#include "common/result.h"
#include "vodazedad/shell/schedules.h"

#include <array>
#include <string>
#include <vector>

namespace vz {

// The most folders one schedule holds: what a scheduled scan takes from its command line.
inline constexpr int MaxScheduleFolders = 15;
// Between the folders of a schedule's path.
inline constexpr std::string_view ScheduleFolderSeparator = "; ";
// The folder browser's title (not translated).
inline constexpr std::string_view PickDirectoryTitle = "Pick a Directory";

// The editor's fixed texts in the current language.
struct ScheduleEditorTexts {
    std::string explanation;    // "scheduleparams"
    std::string daysGroup;
    std::array<std::string, 7> dayNames; // Sunday first
    std::string specificGroup;  // "Specific Date && Time only" (a "&&" is one "&" on a label)
    std::string specificText;
    std::string timeGroup;
    std::string timeText;
    std::string scanGroup;      // "Scheduled scan"
    std::string selectPath;
    std::string addFolder;
    std::string removeFolder;
    std::string back;
};
ScheduleEditorTexts scheduleEditorTexts();

// What the editor's controls show for the entry being edited.
struct ScheduleEditorView {
    int entry = 0;
    std::array<bool, 7> days {}; // box i is day flag i + 1, Sunday first
    int hour = 0;
    int minute = 0;
    bool dateChecked = false;    // the date picker's check box: the once flag
    int year = 1970;
    int month = 1;
    int day = 1;
    int onceHour = 0;
    int onceMinute = 0;
    bool onceTimeEnabled = false; // the once-time picker, while the date is checked
    // The days and the weekly time apply only without a date: a schedule with a
    // specific date runs once, on that date at the once time.
    bool weeklyEnabled = true;
    std::string path;
    std::vector<std::string> folders; // the path's folders, in order (scheduleFolders)
    std::string activateText;     // "Deactivate" while the entry is active, else "Activate"
    std::string stateText;        // the editor's first box: whether the schedule is active
};

// The schedule editor without its widgets: one scan entry at a time, every change
// stored in the entry and saved at once (which tells the guard service).
class ScheduleEditor {
public:
    ScheduleEditor(Schedules& schedules, const Clock& clock);

    // Opens scan entry 2 to 9. An entry with a path shows its time and, when it has a
    // date, its date and once time. A free entry is a new schedule: it starts active,
    // at the current local time, with no days and no date, so that what the pickers
    // show is what will be stored.
    Result<void> open(int entry);

    const ScheduleEditorView& view() const { return m_view; }

    // Day box 0 (Sunday) to 6 (Saturday).
    Result<void> setDay(int day, bool on);
    Result<void> setTime(int hour, int minute);
    // The date picker's check box: the once flag, with the date and once time shown.
    void setDateChecked(bool checked);
    // The date and the once time can be changed only while the date is checked.
    Result<void> setDate(int year, int month, int day);
    Result<void> setOnceTime(int hour, int minute);

    // A folder chosen in the folder browser, appended to the path. Refused with a
    // message: a name with ";" (the scheduled scan splits its folders there) and a
    // sixteenth folder. A folder already in the path, or an empty one, changes nothing.
    // True when the folder was added.
    bool addFolder(std::string_view folder);

    // Remove: the folders at these positions of view().folders leave the path, saved
    // once. Positions outside the list are ignored; true when a folder was removed.
    bool removeFolders(const std::vector<int>& positions);

    // The Activate / Deactivate button.
    void switchActive();

private:
    void storeOnce();
    void showPath();
    void showActive();
    void save();

    Schedules& m_schedules;
    const Clock& m_clock;
    ScheduleEditorView m_view;
    ScheduleEntry m_entry; // the entry as the controls show it
    bool m_open = false;
};

// The folders of a schedule's path, in order, without the blanks after each ";".
std::vector<std::string> scheduleFolders(std::string_view path);

} // namespace vz

// The schedule editor over a registry of the test's own: what it shows for new and
// stored entries, and that every control saves at once and tells the service.
#include "vodazedad/shell/schedule_editor.h"

#include "tests/vodazedad/shell/schedule_fixture.h"
#include "vodazedad/shell/schedule_list.h"

#include <functional>

namespace vz::test {
namespace {

class ScheduleEditorTest : public ScheduleFixture {
protected:
    // Each test starts from schedules reloaded from the fixture's registry and an empty record of
    // commands sent to the service.
    void SetUp() override { schedules.load(); windows.codes.clear(); }
    // The editor reads now from the fixture's clock, which the expectations below show at
    // 14.03.2026 09:26.
    ScheduleEditor editor { schedules, clock };
};

TEST_F(ScheduleEditorTest, ANewScheduleStartsNowAndAppearsOnceItHasAFolder)
{
    // A deleted schedule leaves its other values behind; a new one does not take them.
    storeEntry(2, "", "1111111112000", "1010120260800");
    // Reloading picks up entry 2 with an empty path, as a deleted one has, while its flags and
    // once value are still stored.
    schedules.load();
    ScheduleList list(schedules);
    list.refresh();
    // newSchedule hands out entry 2, the slot with the empty path. The editor must show it with
    // now's time and date, no days, no date checked and active, ignoring the values left behind.
    auto entry = list.newSchedule();
    ASSERT_EQ(entry, 2);
    ASSERT_TRUE(editor.open(*entry));
    const auto& v = editor.view();
    EXPECT_EQ(v.hour, 9);
    EXPECT_EQ(v.minute, 26);
    EXPECT_EQ(v.days, (std::array<bool, 7> {}));
    EXPECT_FALSE(v.dateChecked);
    EXPECT_FALSE(v.onceTimeEnabled);
    EXPECT_EQ(v.year, 2026);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.day, 14);
    EXPECT_EQ(v.activateText, "Deactivate");
    // Opening alone saves nothing and sends nothing.
    EXPECT_TRUE(windows.codes.empty());

    // The table read again while the editor is open does not bring the old values back.
    list.refresh();
    // The first folder saves the whole entry: the path joined by "; ", flags active with no days
    // at 09:26, and once all zeros. Each save sends one command, hence two.
    EXPECT_TRUE(editor.addFolder("/home/ann"));
    EXPECT_TRUE(editor.addFolder("/srv/b"));
    EXPECT_EQ(stored("path2"), "/home/ann; /srv/b");
    EXPECT_EQ(stored("flags2"), "1000000000926");
    EXPECT_EQ(stored("once2"), "0000000000000");
    EXPECT_EQ(windows.codes.size(), 2u);
    EXPECT_EQ(scheduleFolders(stored("path2")), (std::vector<std::string> { "/home/ann", "/srv/b" }));

    // Once a path is stored, the entry shows as a row of the list.
    list.returnFromEditor();
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows()[0].path, "/home/ann; /srv/b");
}

TEST_F(ScheduleEditorTest, AStoredEntryShowsItsTimeAndDate)
{
    // A once value reads as the checked digit, two-digit day, month, four-digit year, hour and
    // minute, so 1140320271045 is a checked 14.03.2027 at 10:45. An unchecked date is still shown,
    // and an empty value falls back to now.
    struct Case {
        const char* once;
        bool checked;
        int year, month, day, hour, minute;
    } cases[] = {
        { "1140320271045", true, 2027, 3, 14, 10, 45 },
        { "0311220250700", false, 2025, 12, 31, 7, 0 },
        // No date: the date and once time start from now.
        { "", false, 2026, 3, 14, 9, 26 },
    };
    for (const auto& c : cases) {
        storeEntry(5, "/srv/data", "0001000000930", c.once);
        schedules.load();
        ASSERT_TRUE(editor.open(5));
        const auto& v = editor.view();
        // Flags 0001000000930 hold an inactive entry that runs Monday only at 09:30; inactive
        // makes the button offer Activate.
        EXPECT_EQ(v.days, (std::array<bool, 7> { false, true, false, false, false, false, false })) << c.once;
        EXPECT_EQ(v.hour, 9);
        EXPECT_EQ(v.minute, 30);
        EXPECT_EQ(v.dateChecked, c.checked) << c.once;
        EXPECT_EQ(v.onceTimeEnabled, c.checked) << c.once;
        EXPECT_EQ(v.year, c.year) << c.once;
        EXPECT_EQ(v.month, c.month) << c.once;
        EXPECT_EQ(v.day, c.day) << c.once;
        EXPECT_EQ(v.onceHour, c.hour) << c.once;
        EXPECT_EQ(v.onceMinute, c.minute) << c.once;
        EXPECT_EQ(v.path, "/srv/data");
        EXPECT_EQ(v.activateText, "Activate");
    }
    EXPECT_TRUE(windows.codes.empty());
}

TEST_F(ScheduleEditorTest, EveryControlSavesAtOnce)
{
    storeEntry(6, "/srv/data", "1001000000930", "");
    schedules.load();
    ASSERT_TRUE(editor.open(6));
    // Each step saves at once and sends one command. Days count from Sunday at 0, so Saturday is
    // 6, and the time fills the last four flag digits. Checking the date takes today and now's
    // time, 09:26, not the weekly 23:05. Unchecking clears only the leading once digit, and
    // deactivating clears the leading flag digit.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* flags;
        const char* once;
    } steps[] = {
        { "Saturday on", [&] { ASSERT_TRUE(editor.setDay(6, true)); }, "1001000010930", "0000000000000" },
        { "Monday off", [&] { ASSERT_TRUE(editor.setDay(1, false)); }, "1000000010930", "0000000000000" },
        { "time", [&] { ASSERT_TRUE(editor.setTime(23, 5)); }, "1000000012305", "0000000000000" },
        { "date checked", [&] { editor.setDateChecked(true); }, "1000000012305", "1140320260926" },
        { "date", [&] { ASSERT_TRUE(editor.setDate(2028, 2, 29)); }, "1000000012305", "1290220280926" },
        { "once time", [&] { ASSERT_TRUE(editor.setOnceTime(7, 5)); }, "1000000012305", "1290220280705" },
        { "date unchecked", [&] { editor.setDateChecked(false); }, "1000000012305", "0290220280705" },
        { "deactivate", [&] { editor.switchActive(); }, "0000000012305", "0290220280705" },
    };
    std::size_t saves = 0;
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(stored("flags6"), step.flags) << step.what;
        EXPECT_EQ(stored("once6"), step.once) << step.what;
        EXPECT_EQ(windows.codes.size(), ++saves) << step.what;
    }
    EXPECT_EQ(editor.view().activateText, "Activate");
    EXPECT_FALSE(editor.view().onceTimeEnabled);
    editor.switchActive();
    EXPECT_EQ(editor.view().activateText, "Deactivate");
    EXPECT_EQ(stored("path6"), "/srv/data");
}

TEST_F(ScheduleEditorTest, WhatNoControlCanMeanIsRefusedAndNothingIsSaved)
{
    // Entry 1 is refused, as are 0 and 10, and every setter fails while nothing is open.
    EXPECT_FALSE(editor.open(1)); // the update entry has its own controls
    EXPECT_FALSE(editor.open(0));
    EXPECT_FALSE(editor.open(10));
    EXPECT_FALSE(editor.setTime(10, 0)); // nothing open yet

    storeEntry(4, "/srv/data", "1001000000930", "");
    schedules.load();
    ASSERT_TRUE(editor.open(4));
    EXPECT_FALSE(editor.setDay(7, true));
    EXPECT_FALSE(editor.setDay(-1, true));
    EXPECT_FALSE(editor.setTime(24, 0));
    EXPECT_FALSE(editor.setTime(12, 60));
    // The date and the once time can change only while the date is checked.
    EXPECT_FALSE(editor.setDate(2027, 1, 1)); // the date is not checked
    EXPECT_FALSE(editor.setOnceTime(8, 0));
    EXPECT_TRUE(windows.codes.empty());

    // Checking the date is a real save, and it is the only command of this test.
    editor.setDateChecked(true);
    // Not on the calendar: 29.02 in a year that is not a leap year, 31 April, months 13 and 0, and
    // years 0 and 10000.
    struct Date {
        int year, month, day;
    } notOnTheCalendar[] = { { 2027, 2, 29 }, { 2026, 4, 31 }, { 2026, 13, 1 }, { 2026, 0, 10 }, { 0, 1, 1 }, { 10000, 1, 1 } };
    for (const auto& d : notOnTheCalendar)
        EXPECT_FALSE(editor.setDate(d.year, d.month, d.day)) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_FALSE(editor.setOnceTime(-1, 0));
    EXPECT_EQ(windows.codes.size(), 1u);
    EXPECT_EQ(stored("once4"), "1140320260926");
}

TEST_F(ScheduleEditorTest, FoldersTheScheduledScanCouldNotTakeAreRefused)
{
    storeEntry(2, "/a", "1001000000930", "");
    schedules.load();
    ASSERT_TRUE(editor.open(2));
    // An empty or already listed folder is refused without a message. A semicolon would split the
    // folder when the path is read back, so it is refused with one.
    EXPECT_FALSE(editor.addFolder(""));
    EXPECT_FALSE(editor.addFolder("/a")); // already there
    EXPECT_TRUE(ui.shown.empty());

    EXPECT_FALSE(editor.addFolder("/home/ann/a;b"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Folders whose names contain a semicolon (;) cannot be scanned on a schedule.");
    EXPECT_EQ(ui.shown[0].caption, Title);
    EXPECT_TRUE(windows.codes.empty());

    // With /a already there this adds 14 more and reaches the limit of 15; the sixteenth is
    // refused with a message, and nothing stored changes.
    for (int n = 2; n <= MaxScheduleFolders; ++n)
        ASSERT_TRUE(editor.addFolder("/f" + std::to_string(n)));
    EXPECT_EQ(scheduleFolders(stored("path2")).size(), 15u);
    EXPECT_FALSE(editor.addFolder("/sixteenth"));
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1].text, "Max. 15 folders per schedule are allowed !");
    EXPECT_EQ(scheduleFolders(stored("path2")).size(), 15u);
    EXPECT_EQ(editor.view().path, stored("path2"));
}

// Remove takes exactly the chosen folders out of the schedule, in one save, and
// leaves the others in their order.
TEST_F(ScheduleEditorTest, RemoveTakesOutTheChosenFoldersOnly)
{
    storeEntry(3, "/home/ann; /srv/with blank; /media/usb; /opt", "1001000000930", "");
    schedules.load();
    ASSERT_TRUE(editor.open(3));
    EXPECT_EQ(editor.view().folders, (std::vector<std::string> { "/home/ann", "/srv/with blank", "/media/usb", "/opt" }));
    // Positions index the folders as the view lists them. Several are removed in one save,
    // whatever their order; out-of-range positions, or none at all, return false and save nothing.
    struct Step {
        std::vector<int> positions;
        bool removed;
        const char* path;
    } steps[] = {
        { { 1 }, true, "/home/ann; /media/usb; /opt" },   // one in the middle
        { { 7, -1 }, false, "/home/ann; /media/usb; /opt" }, // no such rows: nothing saved
        { {}, false, "/home/ann; /media/usb; /opt" },
        { { 2, 0 }, true, "/media/usb" },                  // several, in any order
        { { 0 }, true, "" },                               // the last one
    };
    std::size_t saves = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(editor.removeFolders(step.positions), step.removed) << step.path;
        if (step.removed)
            ++saves;
        EXPECT_EQ(stored("path3"), step.path);
        EXPECT_EQ(editor.view().path, step.path);
        EXPECT_EQ(editor.view().folders, scheduleFolders(step.path));
        EXPECT_EQ(windows.codes.size(), saves) << step.path;
    }
    // The flags stay as stored; only the path was saved.
    EXPECT_EQ(stored("flags3"), "1001000000930"); // only the path changed
    // A folder can be added again after it was removed.
    EXPECT_TRUE(editor.addFolder("/srv/with blank"));
    EXPECT_EQ(stored("path3"), "/srv/with blank");
}

// A specific date takes the days and the weekly time out of play: the editor says so
// by disabling them, and the service runs the entry on that date only.
TEST_F(ScheduleEditorTest, ADateDisablesTheDaysAndTheWeeklyTime)
{
    storeEntry(5, "/srv", "1001000000930", "");
    schedules.load();
    ASSERT_TRUE(editor.open(5));
    // Checking the date disables the weekly days and time and enables the once time. A second
    // editor opening the stored entry shows the same, so this state comes from what was saved.
    EXPECT_TRUE(editor.view().weeklyEnabled);
    EXPECT_EQ(editor.view().stateText, "This schedule is active");
    editor.setDateChecked(true);
    EXPECT_FALSE(editor.view().weeklyEnabled);
    EXPECT_TRUE(editor.view().onceTimeEnabled);
    editor.switchActive();
    EXPECT_EQ(editor.view().stateText, "This schedule is deactivated");

    ScheduleEditor again { schedules, clock };
    ASSERT_TRUE(again.open(5));
    EXPECT_FALSE(again.view().weeklyEnabled);
    again.setDateChecked(false);
    EXPECT_TRUE(again.view().weeklyEnabled);
}

TEST(ScheduleFolders, SplitsAtEverySemicolon)
{
    // The path is split at each semicolon, the blank after it is trimmed and empty pieces are
    // dropped; blanks inside a name stay.
    struct Case {
        const char* path;
        std::vector<std::string> folders;
    } cases[] = {
        { "", {} },
        { "/one", { "/one" } },
        { "/a; /b;/c", { "/a", "/b", "/c" } },
        { "/a; ; /b", { "/a", "/b" } },
        { "/with blank/x; /y", { "/with blank/x", "/y" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scheduleFolders(c.path), c.folders) << c.path;
}

TEST(ScheduleEditorTexts, EnglishDefaults)
{
    // These are the texts built while no translation source is installed.
    auto t = scheduleEditorTexts();
    EXPECT_EQ(t.removeFolder, "Remove");
    EXPECT_EQ(t.dayNames[0], "Sunday");
    EXPECT_EQ(t.dayNames[6], "Saturday");
    EXPECT_EQ(t.specificGroup, "Specific Date && Time only");
    EXPECT_EQ(t.addFolder, "Add Folder");
    EXPECT_EQ(t.explanation.substr(0, 29), "Please select the folders to ");
}

} // namespace
} // namespace vz::test

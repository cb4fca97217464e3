// The Schedule screen's list over a registry of the test's own: first load, the rows
// as the list shows them, and New, Edit, Delete, Select All and the status column.
#include "vodazedad/shell/schedule_list.h"

#include "common/lang/language_manager.h"
#include "tests/vodazedad/shell/schedule_fixture.h"

namespace vz::test {
namespace {

using ScheduleListTest = ScheduleFixture;

// The one code a save of the schedule table sends to the service window, so the number of Reload
// codes in windows.codes is the number of saves that reached the registry.
constexpr std::uint32_t Reload = service_command::SchedulesChanged;

TEST_F(ScheduleListTest, FirstLoadWritesTheUpdateEntryOnceAndTellsTheService)
{
    ScheduleList list(schedules);
    // Entries 1 and 2 both have no path, so this refresh counts as a first start: it writes the
    // update entry into entry 1 and defaults elsewhere, and it sends Reload once.
    list.refresh();
    EXPECT_EQ(stored("path1"), "Signatures Update");
    EXPECT_EQ(stored("flags1"), "1010000000512");
    // The defaults reach from entry 0 to entry 9: an empty path and thirteen zero flags.
    EXPECT_EQ(stored("path0"), "");
    EXPECT_EQ(stored("flags9"), "0000000000000");
    EXPECT_EQ(windows.codes, std::vector<std::uint32_t> { Reload });
    // The update entry written to entry 1 gives no row.
    EXPECT_TRUE(list.rows().empty());

    // Later fills only read.
    store("flags1", "0010000000300");
    list.refresh();
    EXPECT_EQ(stored("flags1"), "0010000000300");
    EXPECT_EQ(windows.codes.size(), 1u);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ScheduleListTest, AScanEntryWithoutTheUpdateEntryIsNoFirstStart)
{
    // Entry 2 has a path, so entries 1 and 2 are not both free: nothing is written and no code is
    // sent.
    storeEntry(2, "/srv/data", "1001000000930");
    ScheduleList list(schedules);
    list.refresh();
    EXPECT_EQ(stored("path1"), "<missing>");
    EXPECT_TRUE(windows.codes.empty());
    ASSERT_EQ(list.rows().size(), 1u);
}

TEST_F(ScheduleListTest, RowsShowTheStoredEntries)
{
    // As the cases show, flags character 0 is the active flag, characters 2 to 8 are Sunday to
    // Saturday and characters 9 to 12 are the hour and minute. For example, "1010101000515" gives
    // Active, "Sunday,Tuesday,Thursday" and "05:15 ". A once string whose first character is "1"
    // replaces these with its date and time.
    struct Case {
        const char* flags;
        ScheduleStatusImage status;
        const char* days;
        const char* time;
        const char* once = "";
    } cases[] = {
        { "1001000000930", ScheduleStatusImage::Active, "Monday", "09:30 " },
        // A specific date: the date and its once time, not the days and weekly time.
        { "1001000000930", ScheduleStatusImage::Active, "05.03.2026", "07:45 ", "1050320260745" },
        { "1001000000930", ScheduleStatusImage::Active, "Monday", "09:30 ", "0050320260745" },
        // Characters 11 and 12 are missing: minute 0.
        { "00000000000", ScheduleStatusImage::Inactive, "", "00:00 " },
        { "1111111112359", ScheduleStatusImage::Active, "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday", "23:59 " },
        // Flag 0 means nothing; only "1" sets a flag.
        { "x1000000107", ScheduleStatusImage::Inactive, "Saturday", "07:00 " },
        { "1010101000515", ScheduleStatusImage::Active, "Sunday,Tuesday,Thursday", "05:15 " },
        { "", ScheduleStatusImage::Inactive, "", "00:00 " },
    };
    ScheduleList list(schedules);
    for (const auto& c : cases) {
        // Each case rewrites entry 2 in place and refreshes the same list, so the row must follow
        // the values stored last and never keep an earlier case's.
        storeEntry(2, "/home/ann", c.flags, c.once);
        list.refresh();
        ASSERT_EQ(list.rows().size(), 1u) << c.flags;
        const ScheduleRow& row = list.rows()[0];
        EXPECT_EQ(row.entry, 2);
        EXPECT_EQ(row.status, c.status) << c.flags;
        EXPECT_EQ(row.days, c.days) << c.flags;
        // The time text ends in a space, as the list shows it.
        EXPECT_EQ(row.time, c.time) << c.flags;
        EXPECT_EQ(row.path, "/home/ann");
        EXPECT_FALSE(row.checked);
    }
    auto columns = ScheduleList::columns();
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[1].title, "Status");
    EXPECT_EQ(columns[2].title, "Days");
    // Days has a fixed width of 260 and Path has width 0.
    EXPECT_EQ(columns[2].width, 260);
    EXPECT_EQ(columns[3].title, "Time");
    EXPECT_EQ(columns[4].title, "Path");
    EXPECT_EQ(columns[4].width, 0);
}

TEST_F(ScheduleListTest, RowsBelongToTheUsedEntriesAndDeleteEmptiesTheCheckedOnes)
{
    storeEntry(2, "/two", "1001000000930");
    storeEntry(4, "/four", "1000000010100");
    storeEntry(7, "/seven", "0100000001200");
    ScheduleList list(schedules);
    list.refresh();
    ASSERT_EQ(list.rows().size(), 3u);
    EXPECT_EQ(list.rows()[0].entry, 2);
    EXPECT_EQ(list.rows()[1].entry, 4);
    EXPECT_EQ(list.rows()[2].entry, 7);
    // entryOfRow maps a row index to its entry number; past the last row it gives nullopt.
    EXPECT_EQ(list.entryOfRow(2), 7);
    EXPECT_EQ(list.entryOfRow(3), std::nullopt);

    EXPECT_EQ(list.editSchedule(), std::nullopt);
    list.deleteChecked(); // nothing checked: nothing saved
    EXPECT_TRUE(windows.codes.empty());

    // Rows 1 and 0 are checked in that order, and editSchedule still gives entry 2 of row 0, not
    // entry 4 of row 1.
    list.setChecked(1, true);
    list.setChecked(0, true);
    EXPECT_EQ(list.editSchedule(), 2);
    // Both checked entries are emptied in one save, so only one Reload is sent.
    list.deleteChecked();
    EXPECT_EQ(stored("path2"), "");
    EXPECT_EQ(stored("path4"), "");
    EXPECT_EQ(stored("path7"), "/seven");
    // Only the path is blanked; the flags stay as they were.
    EXPECT_EQ(stored("flags2"), "1001000000930"); // a free entry keeps its other values
    EXPECT_EQ(windows.codes, std::vector<std::uint32_t> { Reload });
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows()[0].entry, 7);
    EXPECT_FALSE(list.rows()[0].checked);

    list.selectAll();
    EXPECT_TRUE(list.rows()[0].checked);
    EXPECT_EQ(list.editSchedule(), 7);
}

TEST_F(ScheduleListTest, TheStatusColumnSwitchesTheEntryAtOnce)
{
    storeEntry(3, "/data", "1001000000930");
    ScheduleList list(schedules);
    list.refresh(); // entries 1 and 2 have no path: the first load writes the defaults
    windows.codes.clear();
    // Each toggle flips character 0 of the entry's flags, stores it at once and sends one Reload.
    list.toggleStatus(0);
    EXPECT_EQ(stored("flags3"), "0001000000930");
    EXPECT_EQ(list.rows()[0].status, ScheduleStatusImage::Inactive);
    list.toggleStatus(0);
    EXPECT_EQ(stored("flags3"), "1001000000930");
    EXPECT_EQ(list.rows()[0].status, ScheduleStatusImage::Active);
    // A row index past the end saves nothing and sends no code, which the two Reloads below show.
    list.toggleStatus(5); // no such row
    EXPECT_EQ(windows.codes, (std::vector<std::uint32_t> { Reload, Reload }));
}

TEST_F(ScheduleListTest, NewTakesTheFirstFreeEntryAndAtMostEight)
{
    ScheduleList list(schedules);
    storeEntry(2, "/two", "1001000000930");
    list.refresh();
    // The result is 3, not the pathless entry 1, and the new entry is stored as active.
    EXPECT_EQ(list.newSchedule(), 3);
    EXPECT_TRUE(schedules.entry(3).active);

    // Entries 3 to 9 are rewritten with all-zero flags, so entries 2 to 9 make eight used entries
    // and entry 3 loses the active flag it just got.
    for (int k = 3; k <= 9; ++k)
        storeEntry(k, "/e" + std::to_string(k), "0000000000000");
    list.refresh();
    std::uint64_t before = windows.codes.size();
    // A ninth schedule is refused with one message: nothing is saved and no entry changes.
    EXPECT_EQ(list.newSchedule(), std::nullopt);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Max. 8 Schedules are allowed !\nPlease modify or delete an existing schedule.");
    EXPECT_EQ(ui.shown[0].caption, Title);
    EXPECT_EQ(windows.codes.size(), before);
    for (int k = 2; k <= 9; ++k)
        EXPECT_EQ(schedules.entry(k).active, k == 2) << k;
}

TEST_F(ScheduleListTest, ARefusedSaveIsShownOnceAndTheListShowsWhatIsStored)
{
    storeEntry(2, "/two", "1001000000930");
    // Reads pass through to the fixture's registry, while every createKey fails, so each save of
    // this Schedules is refused.
    WriteRefusingRegistry readOnly(*registry);
    Schedules refused(readOnly, windows, ui, Title);
    ScheduleList list(refused);
    list.refresh();
    // The toggle's save fails and shows one error box. The stored flags keep their "1", and the
    // row still shows Active because the list shows what is stored.
    list.toggleStatus(0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Error creating key");
    EXPECT_EQ(ui.shown[0].caption, Title);
    EXPECT_EQ(ui.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(stored("flags2"), "1001000000930");
    EXPECT_EQ(list.rows()[0].status, ScheduleStatusImage::Active);
}

TEST_F(ScheduleListTest, AFirstLoadThatCannotWriteSaysSoOnce)
{
    WriteRefusingRegistry readOnly(*registry);
    Schedules refused(readOnly, windows, ui, Title);
    ScheduleList list(refused);
    // Entries 1 and 2 are free, so a first start is tried; its write is refused and reported once,
    // and no row appears.
    list.refresh();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Error creating key");
    EXPECT_TRUE(list.rows().empty());
}

TEST_F(ScheduleListTest, TheListSpeaksTheChosenLanguage)
{
    // German is started from the built program folder. installTextSource makes the list and the
    // column titles use its texts.
    auto german = LanguageManager::start(builtAppDir(), "DE-de", WindowedProgramLanguageSlots);
    ASSERT_GE(german->currentIndex(), 0);
    installTextSource(german);
    storeEntry(4, "/home/ann", "1001000010930"); // entries 1 and 2 free: a first start
    ScheduleList list(schedules);
    list.refresh();
    std::string days = list.rows().at(0).days;
    auto columns = ScheduleList::columns();
    // The values are taken before checking, and the text source is removed first, so later tests
    // read the default texts again.
    installTextSource(nullptr);
    EXPECT_EQ(days, "Montag,Samstag");
    EXPECT_EQ(columns[2].title, "Tage");
    EXPECT_EQ(columns[4].title, "Pfad");
    // The update entry written at the first start takes its path text from the chosen language
    // too.
    EXPECT_EQ(stored("path1"), "Signaturaktualisierung");
}

} // namespace
} // namespace vz::test

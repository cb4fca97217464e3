// The Preferences page's update controls over the schedule table in a registry of the
// test's own: the switch, the frequency slider and the next-update time.
#include "vodazedad/shell/next_update.h"
#include "vodazedad/shell/preferences_page.h"
#include "vodazedad/shell/schedule_update_interval.h"

#include "tests/vodazedad/shell/schedule_fixture.h"

namespace vz::test {
namespace {

struct NoPrograms final : ProgramLauncher {
    Result<void> startHidden(const std::string&, const std::vector<std::string>&, const std::string&) override
    {
        return Success {};
    }
};

class UpdateControlsTest : public ScheduleFixture {
protected:
    int autoUpdate() { return settings.profile().readInt(settings::Options, settings::AutoUpdate, -1); }
    std::string userLastUpdate() { return settings.profile().readString(settings::Scheduler, settings::LastUpdate, "<missing>"); }

    SettingsStore settings { *registry, ui, Title };
    NoPrograms launcher;
    MailProtection mail { launcher, ui, "/opt/vodazedad/", Title };
    ScheduleUpdateInterval intervals { schedules };
    bool visualEffects = false;
    PreferencesPage page { settings, mail, intervals, clock, visualEffects };
};

TEST_F(UpdateControlsTest, TheSliderStoresTheCodeInTheUpdateEntry)
{
    page.create(); // the first load writes the update entry's defaults, then the page stores the code
    EXPECT_EQ(page.view().updatePosition, 4);
    EXPECT_EQ(stored("flags1"), "1010000000512");
    EXPECT_EQ(page.view().updateDescription, "Specify how often you want to automatically check for signature updates");
    std::size_t saves = windows.codes.size();

    struct Case {
        int position;
        const char* flags;
        const char* text;
    } cases[] = {
        { 1, "1010000000812", "once a week" },
        { 2, "1010000000712", "every three days" },
        { 5, "1010000000412", "every twelve hours" },
        { 8, "1010000000112", "every hour" },
        { 9, "1010000000012", "Never check for Updates" },
    };
    for (const auto& c : cases) {
        page.moveUpdateSlider(c.position);
        EXPECT_EQ(stored("flags1"), c.flags) << c.position;
        EXPECT_EQ(page.view().intervalText, c.text) << c.position;
        EXPECT_EQ(windows.codes.size(), ++saves) << c.position;
    }
    EXPECT_FALSE(page.view().nextUpdateEnabled); // "never" has no next update
    EXPECT_EQ(stored("path1"), "Signatures Update");
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(UpdateControlsTest, ThePageShowsTheStoredCode)
{
    store("path1", "Signatures Update");
    store("flags1", "1010000000312");
    page.create();
    EXPECT_EQ(page.view().updatePosition, 6);
    EXPECT_EQ(page.view().intervalText, "every six hours");
    EXPECT_EQ(stored("flags1"), "1010000000312");
}

TEST_F(UpdateControlsTest, TheSwitchKeepsAutoUpdateAndTheUpdateEntryTogether)
{
    page.create();
    page.moveUpdateSlider(9); // code 0
    std::size_t saves = windows.codes.size();

    page.switchAutomaticUpdates();
    EXPECT_EQ(autoUpdate(), 0);
    EXPECT_EQ(stored("flags1"), "0010000000012");
    EXPECT_FALSE(page.view().automaticUpdates);
    EXPECT_FALSE(page.view().intervalControlsEnabled);
    EXPECT_FALSE(page.view().nextUpdateEnabled);
    EXPECT_EQ(windows.codes.size(), saves + 1);

    // Switched on while "never": once a day, saved together with the flag.
    page.switchAutomaticUpdates();
    EXPECT_EQ(autoUpdate(), 1);
    EXPECT_EQ(stored("flags1"), "1010000000512");
    EXPECT_EQ(page.view().updatePosition, 4);
    EXPECT_EQ(page.view().intervalText, "once a day");
    EXPECT_TRUE(page.view().nextUpdateEnabled);
    EXPECT_EQ(windows.codes.size(), saves + 2);

    // An update entry that disagrees with AutoUpdate follows the switch.
    store("flags1", "0010000000212");
    schedules.load();
    page.switchAutomaticUpdates(); // AutoUpdate 1 -> 0
    EXPECT_EQ(stored("flags1"), "0010000000212");
    page.switchAutomaticUpdates();
    EXPECT_EQ(stored("flags1"), "1010000000212"); // a code other than 0 stays
}

TEST_F(UpdateControlsTest, TheNextUpdateIsTheLastOnePlusTheInterval)
{
    page.create();
    struct Case {
        const char* lastUpdate; // per-user; nullptr: none stored
        int position;
        int hour, minute;
    } cases[] = {
        { nullptr, 4, 9, 26 },                 // now (09:26) + a day
        { nullptr, 8, 10, 26 },                // now + an hour
        { "202603140900", 7, 12, 0 },          // + 3 hours
        { "202603142330", 5, 11, 30 },         // + 12 hours, into the next day
        { "202612312330", 8, 0, 30 },          // + 1 hour, into the next year
        { "not a time", 6, 15, 26 },           // no time: now + 6 hours
        { "202602301200", 8, 10, 26 },         // 30 February is no time either
    };
    for (const auto& c : cases) {
        if (c.lastUpdate) {
            ASSERT_TRUE(settings.profile().writeString(settings::Scheduler, settings::LastUpdate, c.lastUpdate));
        }
        page.moveUpdateSlider(c.position);
        EXPECT_EQ(page.view().nextUpdateHour, c.hour) << (c.lastUpdate ? c.lastUpdate : "none") << " " << c.position;
        EXPECT_EQ(page.view().nextUpdateMinute, c.minute) << (c.lastUpdate ? c.lastUpdate : "none") << " " << c.position;
    }
}

TEST_F(UpdateControlsTest, PickingTheNextUpdateSetsTheUsersLastUpdate)
{
    page.create();
    struct Case {
        int position;
        int hour, minute;
        const char* stamp;
    } cases[] = {
        { 8, 18, 30, "202603141730" }, // every hour: an hour back
        { 6, 18, 30, "202603141230" }, // every six hours
        { 5, 3, 0, "202603131500" },   // every twelve hours, into yesterday
        { 4, 18, 30, "202603141830" }, // once a day: today at that time
        { 1, 7, 45, "202603140745" },
    };
    for (const auto& c : cases) {
        page.moveUpdateSlider(c.position);
        ASSERT_TRUE(page.pickNextUpdate(c.hour, c.minute));
        EXPECT_EQ(userLastUpdate(), c.stamp) << c.position;
        EXPECT_EQ(page.view().nextUpdateHour, c.hour) << c.position;
        EXPECT_EQ(page.view().nextUpdateMinute, c.minute) << c.position;
    }
    EXPECT_FALSE(page.pickNextUpdate(24, 0));
    EXPECT_FALSE(page.pickNextUpdate(8, -1));
    EXPECT_EQ(userLastUpdate(), "202603140745");
    // The service's own "lastupdate" is the signature update's alone.
    EXPECT_EQ(stored("lastupdate"), "<missing>");
}

TEST(NextUpdate, CalendarArithmetic)
{
    struct Case {
        LocalDateTime from;
        long long minutes;
        LocalDateTime to;
    } cases[] = {
        { { 2026, 3, 14, 9, 26, 53, 6 }, 60, { 2026, 3, 14, 10, 26, 53, 6 } },
        { { 2026, 2, 28, 23, 0, 0, 6 }, 120, { 2026, 3, 1, 1, 0, 0, 0 } },
        { { 2028, 2, 28, 12, 0, 0, 1 }, 24 * 60, { 2028, 2, 29, 12, 0, 0, 2 } },
        { { 2027, 1, 1, 0, 30, 0, 5 }, -60, { 2026, 12, 31, 23, 30, 0, 4 } },
        { { 2026, 3, 14, 9, 0, 0, 6 }, 7 * 24 * 60, { 2026, 3, 21, 9, 0, 0, 6 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(addMinutes(c.from, c.minutes), c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day;
}

} // namespace
} // namespace vz::test

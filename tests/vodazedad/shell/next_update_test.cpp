// The Preferences page's update controls over the schedule table in a registry of the
// test's own: the switch, the frequency slider, the slider's end words and the next
// update, which must be the time the guard service's scheduler starts the update.
#include "vodazedad/shell/next_update.h"
#include "vodazedad/shell/preferences_page.h"
#include "vodazedad/shell/schedule_update_interval.h"

#include "common/schedule/database_folder.h"
#include "common/schedule/local_time.h"
#include "common/schedule/update_state.h"
#include "service/scheduler/scheduler_runner.h"
#include "tests/vodazedad/shell/schedule_fixture.h"

#include <ctime>
#include <optional>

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
    EXPECT_FALSE(page.view().nextUpdate); // "never" has no next update
    EXPECT_EQ(page.view().updateEnds.top, "Weekly");
    EXPECT_EQ(page.view().updateEnds.bottom, "Never");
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
    EXPECT_FALSE(page.view().nextUpdate);
    EXPECT_EQ(windows.codes.size(), saves + 1);

    // Switched on while "never": once a day, saved together with the flag.
    page.switchAutomaticUpdates();
    EXPECT_EQ(autoUpdate(), 1);
    EXPECT_EQ(stored("flags1"), "1010000000512");
    EXPECT_EQ(page.view().updatePosition, 4);
    EXPECT_EQ(page.view().intervalText, "once a day");
    EXPECT_TRUE(page.view().nextUpdate);
    EXPECT_EQ(windows.codes.size(), saves + 2);

    // An update entry that disagrees with AutoUpdate follows the switch.
    store("flags1", "0010000000212");
    schedules.load();
    page.switchAutomaticUpdates(); // AutoUpdate 1 -> 0
    EXPECT_EQ(stored("flags1"), "0010000000212");
    page.switchAutomaticUpdates();
    EXPECT_EQ(stored("flags1"), "1010000000212"); // a code other than 0 stays
}

// The machine's schedule table as the guard service reads it, and a runner with the
// service's update starter, so that what the page shows is checked against what the
// service does.
class NextUpdateTest : public UpdateControlsTest {
protected:
    struct RecordingStarter final : service::UpdateStarter {
        void startUpdate(const std::string& location) override { started.push_back(location); }
        bool updateRunning() override { return false; }
        std::vector<std::string> started;
    };
    struct NoSessions final : service::SessionLauncher {
        void launch(std::string_view) override {}
    };

    void SetUp() override
    {
        ::tzset();
        page.create();
        // A web location: the machine's own database folder must not decide here.
        auto key = registry->createKey(Hive::LocalMachine, settings::MachineKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(settings::UpdateSource, RegValue::string("https://updates.example.org/vodazedad")));
    }
    void TearDown() override
    {
        zone.reset();
        ::tzset();
    }
    void remove(const std::string& name)
    {
        auto key = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
        ASSERT_TRUE(key);
        ignoreError((*key)->remove(name), "a value the case does not store may be missing");
    }
    // Whether the service's scheduler, checking at `at`, starts the update.
    bool serviceStartsAt(const LocalDateTime& at)
    {
        StoppedClock serviceClock;
        serviceClock.at = at;
        NoSessions sessions;
        RecordingStarter starter;
        service::SchedulerRunner runner(*registry, serviceClock, sessions, &starter);
        runner.loadTable();
        runner.tick();
        runner.tick(); // the second tick checks
        return !starter.started.empty();
    }

    std::optional<ScopedEnv> zone { std::in_place, "TZ", "UTC0" };
};

TEST_F(NextUpdateTest, TheNextUpdateIsWhenTheServiceWillStartIt)
{
    // Now is Saturday 14 March 2026, 09:26:53.
    struct Case {
        const char* name;
        const char* flags1;
        const char* lastUpdate; // nullptr: none stored
        const char* triedFailed; // nullptr: no failed run
        const char* next;        // nullptr: no next update
    } cases[] = {
        { "daily, a day after the last one", "1010000000512", "202603140800", nullptr, "202603150800" },
        { "every three hours", "1010000000212", "202603140800", nullptr, "202603141100" },
        { "once a week", "1010000000812", "202603101530", nullptr, "202603171530" },
        { "overdue: the next check", "1010000000112", "202603140700", nullptr, "202603140927" },
        { "never updated", "1010000000512", nullptr, nullptr, "202603140927" },
        { "a stamp that is no time", "1010000000512", "not a time", nullptr, "202603140927" },
        { "31 February", "1010000000512", "202602311200", nullptr, "202603140927" },
        { "a stamp far ahead: the clock was set back", "1010000000512", "202604011200", nullptr, "202603140927" },
        { "a stamp just ahead is taken as written", "1010000000212", "202603140950", nullptr, "202603141250" },
        { "failed: an hour's wait", "1010000000112", "202603140700", "202603140900", "202603141000" },
        { "failed: the interval's wait when longer", "1010000000512", "202603130800", "202603140900", "202603150900" },
        { "automatic updates off", "0010000000512", "202603140800", nullptr, nullptr },
        { "never", "1010000000012", "202603140800", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        store("flags1", c.flags1);
        if (c.lastUpdate)
            store("lastupdate", c.lastUpdate);
        else
            remove("lastupdate");
        if (c.triedFailed) {
            store("updatetried", c.triedFailed);
            store("updatefailed", "1");
        } else {
            remove("updatetried");
            remove("updatefailed");
        }
        page.readUpdateGroup();
        const auto& next = page.view().nextUpdate;
        if (!c.next) {
            EXPECT_FALSE(next) << c.name;
            EXPECT_EQ(page.view().noNextUpdate, "none, automatic updates are off") << c.name;
            EXPECT_FALSE(serviceStartsAt(clock.at)) << c.name;
            continue;
        }
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(stamps::registryStamp(*next), c.next) << c.name;
        EXPECT_TRUE(page.view().noNextUpdate.empty()) << c.name;
        // The service starts it at that minute, and not a minute before.
        EXPECT_TRUE(serviceStartsAt(*next)) << c.name;
        const LocalDateTime before = schedule::localTimeAfter(*next, -60).value();
        if (stamps::registryStamp(before) > stamps::registryStamp(clock.at)) {
            EXPECT_FALSE(serviceStartsAt(before)) << c.name;
        }
    }
    // The per-user stamp is neither written nor what the page goes by.
    EXPECT_EQ(userLastUpdate(), "<missing>");
    ASSERT_TRUE(settings.profile().writeString(settings::Scheduler, settings::LastUpdate, "203001010000"));
    store("flags1", "1010000000512");
    store("lastupdate", "202603140800");
    page.readUpdateGroup();
    ASSERT_TRUE(page.view().nextUpdate);
    EXPECT_EQ(stamps::registryStamp(*page.view().nextUpdate), "202603150800");
}

TEST_F(NextUpdateTest, AChangedDatabaseFolderIsUpdatedAtTheNextCheck)
{
    TempDir databases;
    databases.write("main.cvd", "container");
    auto key = registry->createKey(Hive::LocalMachine, settings::MachineKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set(settings::UpdateSource, RegValue::string(databases.path())));
    store("flags1", "1010000000812");
    store("lastupdate", "202603140800"); // a week to go by the interval
    page.readUpdateGroup();
    ASSERT_TRUE(page.view().nextUpdate);
    EXPECT_EQ(stamps::registryStamp(*page.view().nextUpdate), "202603140927");
    EXPECT_TRUE(serviceStartsAt(clock.at));

    // Built from exactly these databases: the interval decides again.
    ASSERT_TRUE(schedule::writeDefinitionsOrigin(*registry, databases.path(), schedule::readDatabaseFolder(databases.path())->stamp));
    page.readUpdateGroup();
    ASSERT_TRUE(page.view().nextUpdate);
    EXPECT_EQ(stamps::registryStamp(*page.view().nextUpdate), "202603210800");
}

} // namespace
} // namespace vz::test

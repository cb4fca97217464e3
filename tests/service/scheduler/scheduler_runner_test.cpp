/*
 * Tests the scheduler runner on its own clock: how often a tick actually checks, when scan entries
 * are due, and when the signature update starts from its frequency code and the LastUpdate stamp.
 * Entries are written into the temp registry and picked up at the next check. A second fixture
 * gives the runner an UpdateStarter, so the service starts the update itself whenever the interval
 * is over or the database folder changed, subject to a running update and the back-off after a
 * failure.
 */
#include "tests/service/scheduler/scheduler_fixture.h"

namespace vz::service::test {

namespace {

// Launcher argument expected for each signature update start.
const std::string SigUpdate = "-sigupdate";

} // namespace

TEST_F(SchedulerTest, EverySecondTickChecksAndAnEmptyLastUpdateStartsTheUpdateEachTime)
{
    setEntry(1, "Signatures Update", "1010000000512");
    clock.time = localTime(2026, 7, 1, 10, 0, 0);
    // Only every second tick checks, and with no LastUpdate stored the update is due at each
    // check. Six ticks 30 seconds apart therefore launch it after the 2nd, 4th and 6th, giving the
    // counts 0, 1, 1, 2, 2, 3.
    const std::size_t expected[] = { 0, 1, 1, 2, 2, 3 };
    for (std::size_t count : expected) {
        runner.tick();
        clock.advance(30);
        EXPECT_EQ(launcher.launched.size(), count);
    }
    EXPECT_EQ(launcher.launched, Launches(3, SigUpdate));
}

TEST_F(SchedulerTest, MondayScanStartsOnceAndTheNextCheckComes90SecondsLater)
{
    setEntry(1, "Signatures Update", "1010000000512");
    setEntry(2, "/home/ann; /srv/b", "1001000000930");
    clock.time = localTime(2026, 3, 9, 9, 29, 50); // a Monday

    runner.tick();
    clock.advance(30); // 09:30:20
    runner.tick();
    // The scan, and no update in the same check.
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /home/ann; /srv/b" });
    // After a start the tick counter is -1. The next two ticks then only count, and the third one,
    // at 09:31:50, checks again, so the check after a start comes 90 seconds later instead of 60.
    EXPECT_EQ(runner.tickCounter(), -1);

    for (int i = 0; i < 2; ++i) {
        clock.advance(30);
        runner.tick();
        EXPECT_TRUE(launcher.launched.empty());
    }
    clock.advance(30); // 09:31:50, 90 s after the start: another minute
    runner.tick();
    EXPECT_EQ(takeLaunched(), Launches { SigUpdate });
    // The scan's minute is over by then, so this check starts only the update, and the counter is
    // back at 0.
    EXPECT_EQ(runner.tickCounter(), 0);
}

TEST_F(SchedulerTest, ScanEntryIsDueOnItsDayHourAndMinuteOnly)
{
    // Entries are built by hand to call scanEntryDue directly. As the cases show, dayFlags index 2
    // matches Monday and 7 matches Saturday, while index 0 matches no day.
    ScheduleEntry monday;
    monday.active = true;
    monday.path = "/home";
    monday.dayFlags[2] = true;
    monday.hour = 9;
    monday.minute = 30;
    ScheduleEntry inactive = monday;
    inactive.active = false;
    ScheduleEntry noPath = monday;
    noPath.path.clear();
    noPath.dayFlags.fill(true);
    ScheduleEntry flagZeroOnly = monday;
    flagZeroOnly.dayFlags = {};
    flagZeroOnly.dayFlags[0] = true;
    ScheduleEntry saturday = monday;
    saturday.dayFlags = {};
    saturday.dayFlags[7] = true;

    struct Case {
        const char* name;
        const ScheduleEntry& entry;
        LocalDateTime now;
        bool due;
    } cases[] = {
        { "Monday 09:30:00", monday, localTime(2026, 3, 9, 9, 30, 0), true },
        { "Monday 09:30:59", monday, localTime(2026, 3, 9, 9, 30, 59), true },
        { "Monday 09:31", monday, localTime(2026, 3, 9, 9, 31, 0), false },
        { "Monday 10:30", monday, localTime(2026, 3, 9, 10, 30, 0), false },
        { "Tuesday 09:30", monday, localTime(2026, 3, 10, 9, 30, 0), false },
        { "Sunday 09:30", monday, localTime(2026, 3, 8, 9, 30, 0), false },
        { "inactive", inactive, localTime(2026, 3, 9, 9, 30, 0), false },
        { "empty path, every day", noPath, localTime(2026, 3, 9, 9, 30, 0), false },
        { "flag 0 means no day", flagZeroOnly, localTime(2026, 3, 8, 9, 30, 0), false },
        { "flag 7 is Saturday", saturday, localTime(2026, 3, 14, 9, 30, 0), true },
    };
    // A scan is due for the whole of its minute, from second 0 to 59, and never when the entry is
    // inactive or has no path.
    for (const auto& c : cases)
        EXPECT_EQ(scanEntryDue(c.entry, c.now), c.due) << c.name;
}

TEST_F(SchedulerTest, OfEntriesDueTogetherOnlyTheLowerStartsAndNoMinuteStartsTwice)
{
    // Entry 3 has no path; 4 and 7 are due in the same minute every day.
    setEntry(3, "", "1111111111015");
    // Entries 3, 4 and 7 have the same flags, so they are due in the same minute every day. Entry
    // 3 is skipped for its empty path.
    setEntry(4, "/four", "1111111111015");
    setEntry(7, "/seven", "1111111111015");

    checkAt(localTime(2026, 7, 1, 10, 15, 5));
    // Only the lower-numbered entry 4 starts. Entry 7 is not started at all in that minute.
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /four" });

    // Delayed ticks arriving in a burst within the same minute start nothing more.
    checkAt(localTime(2026, 7, 1, 10, 15, 6));
    checkAt(localTime(2026, 7, 1, 10, 15, 59));
    EXPECT_TRUE(launcher.launched.empty());

    // On the next day the same minute may start the scan again.
    checkAt(localTime(2026, 7, 2, 10, 15, 0));
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /four" });
}

TEST_F(SchedulerTest, UpdateFollowsTheFrequencyCodeAndLastUpdate)
{
    const LocalDateTime now = localTime(2026, 7, 1, 12, 0, 0);
    struct Case {
        const char* flags;
        const char* lastUpdate;
        bool launched;
    } cases[] = {
        { "1010000000512", "202606301159", true },  // daily, 24 h 01 min ago
        { "1010000000512", "202606301200", true },  // exactly a day
        { "1010000000512", "202606301300", false }, // 23 h ago
        { "1000000000100", "202607011059", true },  // hourly
        { "1000000000100", "202607011101", false },
        { "1000000000900", "202607011100", true },  // an unknown code is hourly
        { "1000000000900", "202607011130", false },
        { "1000000000300", "202607010600", true },  // six hours
        { "1000000000300", "202607010601", false },
        { "1000000000800", "202606241200", true },  // a week
        { "1000000000800", "202606241201", false },
        { "1000000000000", "", false },             // code 0: never
        { "0000000000500", "", false },             // updates switched off
        { "", "", false },                          // no update entry at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + " " + c.lastUpdate);
        setEntry(1, "Signatures Update", c.flags);
        setLastUpdate(c.lastUpdate);
        // Each case rewrites the entry and the stamp before checking at 12:00 on 1 July 2026. For
        // example, the daily code with 202606301200 is exactly 24 hours old and starts the update,
        // while 202606301300 is only 23 hours old and does not.
        checkAt(now);
        EXPECT_EQ(takeLaunched(), c.launched ? Launches { SigUpdate } : Launches {});
    }
}

TEST_F(SchedulerTest, LastUpdateThatIsNoTimeCountsAsDue)
{
    setEntry(1, "Signatures Update", "1000000000800");
    const LocalDateTime now = localTime(2026, 7, 1, 12, 0, 0);
    // Stamps of the wrong length, with a letter in place of a digit, with a sign or a space, or
    // naming an impossible date or time such as 31 February or 25:00, each count as due.
    for (const char* stamp : { "2026070112", "20260701120000", "2026O7011200", "202613011200", "202600011200",
             "202602311200", "202604311200", "202607002359", "202607012500", "202607011260", " 02607011200",
             "+02607011200", "-02607011200", "not a date!!" }) {
        SCOPED_TRACE(stamp);
        setLastUpdate(stamp);
        checkAt(now);
        EXPECT_EQ(takeLaunched(), Launches { SigUpdate });
    }
    // A DWORD value in place of the string stamp also counts as due.
    setValue(settings::LastUpdate, RegValue::dword(202607011));
    checkAt(now);
    EXPECT_EQ(takeLaunched(), Launches { SigUpdate });
}

TEST_F(SchedulerTest, LastUpdateAheadOfTheClock)
{
    setEntry(1, "Signatures Update", "1000000000100");
    const LocalDateTime now = localTime(2026, 7, 1, 12, 0, 0);
    struct Case {
        const char* lastUpdate;
        bool launched;
    } cases[] = {
        { "202607011230", false }, // within the hour a clock change can account for
        { "202607011300", false },
        { "202607011301", true },  // the clock was set back: do not wait that long
        { "203001010000", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastUpdate);
        setLastUpdate(c.lastUpdate);
        checkAt(now);
        EXPECT_EQ(takeLaunched(), c.launched ? Launches { SigUpdate } : Launches {});
    }
}

// A schedule with a specific date runs once: on that date at its once time, whatever
// its days and weekly time say. Without the once flag the stored date means nothing.
TEST_F(SchedulerTest, ASpecificDateRunsOnceOnThatDateAtItsOnceTime)
{
    setEntry(5, "/five", "1001000001745");             // Mondays at 17:45
    // The once value is separate from the weekly flags and is read from "once" followed by the
    // entry's index.
    setValue("once5", RegValue::string("1050320260745")); // once: Thursday 5 March 2026, 07:45
    // loadTable is called directly, so the parsed entry can be inspected before any tick.
    runner.loadTable();
    const ScheduleEntry& e = runner.table()[5];
    EXPECT_TRUE(e.once);
    EXPECT_EQ(e.onceYear, 2026);
    EXPECT_EQ(e.onceHour, 7);

    struct Case {
        const char* name;
        const char* once;
        LocalDateTime now;
        bool starts;
    } cases[] = {
        { "the date at the once time", "1050320260745", localTime(2026, 3, 5, 7, 45, 10), true },
        { "a minute later", "1050320260745", localTime(2026, 3, 5, 7, 46, 0), false },
        { "the date at the weekly time", "1050320260745", localTime(2026, 3, 5, 17, 45, 0), false },
        { "a Monday at the weekly time", "1050320260745", localTime(2026, 3, 9, 17, 45, 0), false },
        { "the day after", "1050320260745", localTime(2026, 3, 6, 7, 45, 0), false },
        { "a year later", "1050320260745", localTime(2027, 3, 5, 7, 45, 0), false },
        { "a date that is none", "1000000000745", localTime(2026, 3, 9, 17, 45, 0), false },
        { "once flag off: Mondays again", "0050320260745", localTime(2026, 3, 16, 17, 45, 0), true },
        { "once flag off: not the date", "0050320260745", localTime(2026, 3, 5, 7, 45, 0), false },
    };
    for (const auto& c : cases) {
        // Each case rewrites once5 and relies on the next check to read it again. Only the once
        // time on the once date starts the entry, and with the once flag off the weekly Monday
        // time applies again.
        setValue("once5", RegValue::string(c.once));
        checkAt(c.now);
        EXPECT_EQ(takeLaunched(), c.starts ? Launches { "-startschedule /five" } : Launches {}) << c.name;
    }
}

TEST_F(SchedulerTest, ASpecificTimeTheClocksSkipRunsJustAfterTheGap)
{
    ScopedTimeZone cet { CentralEurope };
    ScheduleEntry entry;
    entry.active = true;
    entry.path = "/home";
    entry.once = true;
    entry.onceYear = 2026;
    entry.onceMonth = 3;
    // In Central Europe 29 March 2026 is a change day, so 02:30 that day does not exist. The entry
    // is due at 03:00 only, the minute right after the gap, and not a minute later or on the day
    // before.
    entry.onceDay = 29; // 02:00 becomes 03:00
    entry.onceHour = 2;
    entry.onceMinute = 30;
    EXPECT_TRUE(scanEntryDue(entry, localTime(2026, 3, 29, 3, 0, 0)));
    EXPECT_FALSE(scanEntryDue(entry, localTime(2026, 3, 29, 3, 1, 0)));
    EXPECT_FALSE(scanEntryDue(entry, localTime(2026, 3, 28, 3, 0, 0)));
}

} // namespace vz::service::test

namespace vz::service::test {

namespace {

// Stands in for the service's update program: keeps the locations it was started for.
class RecordingUpdates final : public UpdateStarter {
public:
    // Records each location an update was started for. updateRunning reports whatever the test set
    // in running.
    void startUpdate(const std::string& location) override { started.push_back(location); }
    bool updateRunning() override { return running; }
    std::vector<std::string> started;
    bool running = false;
};

class ServiceUpdatesTest : public SchedulerTest {
protected:
    // Stores a daily update entry and points UpdateSource at a temp folder holding a single
    // database file, so the folder can be changed later by writing another file into it.
    void SetUp() override
    {
        setEntry(1, "Signatures Update", "1000000000500"); // daily
        auto key = registry->createKey(Hive::LocalMachine, settings::MachineKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(settings::UpdateSource, RegValue::string(databases.path())).ok());
        databases.write("main.cvd", "container");
    }
    void installedFromTheFolder()
    {
        // Records in the registry that the installed definitions were built from the folder with
        // its current stamp. From then on the folder counts as unchanged until a file in it
        // changes.
        ASSERT_TRUE(schedule::writeDefinitionsOrigin(*registry, databases.path(), schedule::readDatabaseFolder(databases.path())->stamp).ok());
    }

    vz::test::TempDir databases;
    RecordingUpdates updates;
    // Given an UpdateStarter, this runner starts updates itself instead of through the session
    // launcher. It shares the fixture's registry, clock and launcher with the fixture's own
    // runner.
    SchedulerRunner serviceRunner { *registry, clock, launcher, &updates };
};

// Does the same as the fixture's checkAt, but for a runner other than the fixture's own: it sets
// the clock, ticks until the counter reaches 1, then ticks once more so the check runs.
void checkWith(SchedulerRunner& runner, SettableClock& clock, const LocalDateTime& t)
{
    clock.time = t;
    while (runner.tickCounter() < 1)
        runner.tick();
    runner.tick();
}

} // namespace

// The service runs the update itself: when the interval is over, and whenever the
// database folder changed since the installed definitions were built from it; never
// while one runs, and after a failure not before the back-off has passed.
TEST_F(ServiceUpdatesTest, TheServiceStartsTheUpdateWhenDueOrTheFolderChanged)
{
    const LocalDateTime now = localTime(2026, 7, 1, 12, 0, 0);
    setLastUpdate("202607011100"); // an hour ago: not due by the interval
    // The interval is not over yet, but the definitions were never recorded as built from this
    // folder, so the update still starts.
    checkWith(serviceRunner, clock, now);
    EXPECT_EQ(updates.started, std::vector<std::string> { databases.path() }) << "definitions never built from the folder";
    EXPECT_TRUE(launcher.launched.empty()) << "no session needed";

    updates.started.clear();
    installedFromTheFolder();
    checkWith(serviceRunner, clock, now);
    EXPECT_TRUE(updates.started.empty()) << "built from these very databases";

    databases.write("daily.cld", "new");
    updates.running = true;
    // The folder has changed, but an update is reported as running, so nothing starts until
    // running is false again.
    checkWith(serviceRunner, clock, now);
    EXPECT_TRUE(updates.started.empty()) << "one runs already";
    updates.running = false;
    checkWith(serviceRunner, clock, now);
    EXPECT_EQ(updates.started.size(), 1u) << "a new database";

    // A failure holds the next try back for the daily interval (longer than the hour).
    updates.started.clear();
    // A failure stamped at 11:30 holds back the checks at 12:00 and 12:30. The next day's 11:30,
    // exactly the daily interval later, starts the update again.
    ASSERT_TRUE(schedule::writeUpdateOutcome(*registry, localTime(2026, 7, 1, 11, 30, 0), true, "the compiler failed").ok());
    checkWith(serviceRunner, clock, now);
    checkWith(serviceRunner, clock, localTime(2026, 7, 1, 12, 30, 0));
    EXPECT_TRUE(updates.started.empty());
    checkWith(serviceRunner, clock, localTime(2026, 7, 2, 11, 30, 0));
    EXPECT_EQ(updates.started.size(), 1u);

    // Switched off: nothing.
    updates.started.clear();
    // With the update entry switched off, a later check starts nothing.
    setEntry(1, "Signatures Update", "0000000000500");
    checkWith(serviceRunner, clock, localTime(2026, 7, 2, 12, 30, 0));
    EXPECT_TRUE(updates.started.empty());
}

} // namespace vz::service::test

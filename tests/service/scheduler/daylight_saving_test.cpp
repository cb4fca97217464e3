/*
 * Checks how local times are handled in a zone with summer time. It covers which minutes exist on
 * the change days and how many real seconds lie between two local times. It also checks that scan
 * entries and the update interval behave correctly when the clocks jump forward or back. Each test
 * sets the process zone through ScopedTimeZone, drives the fixture's runner with checkAt, and
 * reads what the recording launcher was asked to start.
 */
#include "common/schedule/local_time.h"

#include "tests/service/scheduler/scheduler_fixture.h"

namespace vz::service::test {

TEST_F(SchedulerTest, LocalTimesFollowTheZonesRules)
{
    ScopedTimeZone europe(CentralEurope);
    struct Minute {
        LocalDateTime t;
        bool exists;
    } minutes[] = {
        { localTime(2025, 3, 30, 1, 59), true },
        { localTime(2025, 3, 30, 2, 0), false }, // clocks go forward at 02:00
        { localTime(2025, 3, 30, 2, 59), false },
        { localTime(2025, 3, 30, 3, 0), true },
        { localTime(2025, 4, 6, 2, 30), true },
        { localTime(2025, 10, 26, 2, 30), true }, // comes twice
    };
    // On 30 March 2025 the local times from 02:00 to 02:59 do not exist. On 26 October 2025, 02:30
    // exists even though it occurs twice.
    for (const auto& m : minutes)
        EXPECT_EQ(schedule::localMinuteExists(m.t), m.exists) << stamps::registryStamp(m.t);

    // From 01:30 to 03:30 is one real hour on the forward day, since 02:xx is skipped. It is three
    // hours on the back day, since 02:xx runs twice. On an ordinary day it is two hours and 15
    // seconds, and the reverse order gives a negative count.
    EXPECT_EQ(schedule::realSecondsBetween(localTime(2025, 3, 30, 1, 30), localTime(2025, 3, 30, 3, 30)), 3600);
    EXPECT_EQ(schedule::realSecondsBetween(localTime(2025, 10, 26, 1, 30), localTime(2025, 10, 26, 3, 30)), 3 * 3600);
    EXPECT_EQ(schedule::realSecondsBetween(localTime(2025, 7, 1, 1, 30), localTime(2025, 7, 1, 3, 30, 15)), 2 * 3600 + 15);
    EXPECT_EQ(schedule::realSecondsBetween(localTime(2025, 7, 1, 3, 30), localTime(2025, 7, 1, 1, 30)), -2 * 3600);
}

TEST_F(SchedulerTest, ScanInTheSkippedHourStartsRightAfterIt)
{
    ScopedTimeZone europe(CentralEurope);
    // Entry 2's hour is no clock time: it never counts as skipped.
    setEntry(2, "/bad", "1010000009930");
    // The scan's 02:30 falls inside the hour skipped on 30 March 2025.
    setEntry(5, "/night", "1010000000230"); // Sundays 02:30

    checkAt(localTime(2025, 3, 30, 1, 59, 30));
    EXPECT_TRUE(launcher.launched.empty());
    // Since 02:30 does not exist that day, the scan starts at the first check in 03:00, the minute
    // that follows 01:59. The check at 03:01 must not start it a second time.
    checkAt(localTime(2025, 3, 30, 3, 0, 10)); // the first minute after 01:59
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /night" });
    checkAt(localTime(2025, 3, 30, 3, 1, 40));
    EXPECT_TRUE(launcher.launched.empty());

    // A Sunday without a change keeps the entry's own minute.
    checkAt(localTime(2025, 4, 6, 3, 0, 10));
    // On 6 April there is no change, so 03:00 starts nothing and only the entry's own 02:30 does.
    EXPECT_TRUE(launcher.launched.empty());
    checkAt(localTime(2025, 4, 6, 2, 30, 10));
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /night" });
}

TEST_F(SchedulerTest, ScanInTheRepeatedHourStartsOnce)
{
    ScopedTimeZone europe(CentralEurope);
    setEntry(2, "/night", "1010000000230"); // Sundays 02:30

    checkAt(localTime(2025, 10, 26, 2, 30, 10));
    EXPECT_EQ(takeLaunched(), Launches { "-startschedule /night" });
    // No start is expected at the first 02:59, nor after the clocks go back: neither the second
    // 02:30 nor 03:30 starts the scan again. Only the first 02:30 launched.
    checkAt(localTime(2025, 10, 26, 2, 59, 50));
    // 03:00 summer time becomes 02:00 winter time: 02:30 comes round again.
    checkAt(localTime(2025, 10, 26, 2, 0, 10));
    checkAt(localTime(2025, 10, 26, 2, 30, 20));
    checkAt(localTime(2025, 10, 26, 3, 30, 0));
    EXPECT_TRUE(launcher.launched.empty());
}

TEST_F(SchedulerTest, UpdateIntervalCountsRealTimeAcrossClockChanges)
{
    struct Case {
        const char* name;
        const char* zone;
        const char* flags;
        const char* lastUpdate;
        LocalDateTime now;
        bool launched;
    } cases[] = {
        { "forward: 45 real minutes", CentralEurope, "1000000000100", "202503300130", localTime(2025, 3, 30, 3, 15), false },
        { "forward: 61 real minutes", CentralEurope, "1000000000100", "202503300130", localTime(2025, 3, 30, 3, 31), true },
        { "the same times without a change", "UTC0", "1000000000100", "202503300130", localTime(2025, 3, 30, 3, 15), true },
        { "back: 3 h 30 real", CentralEurope, "1000000000200", "202510260030", localTime(2025, 10, 26, 3, 0), true },
        { "back: 2 h 30 without a change", "UTC0", "1000000000200", "202510260030", localTime(2025, 10, 26, 3, 0), false },
        // Written at 02:40 summer time, read at 02:10 winter time: it looks 30 minutes ahead.
        { "stamp from the repeated hour", CentralEurope, "1000000000100", "202510260240", localTime(2025, 10, 26, 2, 10), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own zone. For example, 01:30 to 03:15 on 30 March is only 45 real
        // minutes in Central Europe, not enough for the hourly code, but the same clock times in
        // UTC0 span 105 minutes and launch the update.
        ScopedTimeZone zone(c.zone);
        setEntry(1, "Signatures Update", c.flags);
        setLastUpdate(c.lastUpdate);
        checkAt(c.now);
        EXPECT_EQ(takeLaunched(), c.launched ? Launches { "-sigupdate" } : Launches {});
    }
}

} // namespace vz::service::test

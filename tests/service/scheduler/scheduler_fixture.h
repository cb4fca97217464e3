#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/schedule/database_folder.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "service/scheduler/scheduler_runner.h"
#include "service/scheduler/session_launcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::service::test {

// A clock the test sets and moves on by whole seconds.
class SettableClock final : public Clock {
public:
    LocalDateTime now() const override { return time; }
    std::uint64_t tickMs() const override { return ms; }
    void advance(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            time = secondLater(time);
        ms += 1000u * static_cast<std::uint64_t>(seconds);
    }

    LocalDateTime time;
    std::uint64_t ms = 0;
};

// Stands in for the session agent: keeps what it was asked to start.
class RecordingLauncher final : public SessionLauncher {
public:
    void launch(std::string_view argument) override { launched.emplace_back(argument); }
    std::vector<std::string> launched;
};

// A local time with its weekday (0 Sunday) from the calendar.
inline LocalDateTime localTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    static constexpr int Offsets[] = { 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4 };
    int y = month < 3 ? year - 1 : year;
    int weekday = (y + y / 4 - y / 100 + y / 400 + Offsets[month - 1] + day) % 7;
    return LocalDateTime { year, month, day, hour, minute, second, weekday };
}

// Puts the process into a time zone for a scope (a POSIX rule, so no zone files are
// needed) and back into the old one afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) : m_env(std::in_place, "TZ", zone) { ::tzset(); }
    ~ScopedTimeZone()
    {
        m_env.reset();
        ::tzset();
    }

private:
    std::optional<vz::test::ScopedEnv> m_env;
};

// Central European time: +1, summer time +2 from the last Sunday of March 02:00 to
// the last Sunday of October 03:00.
inline constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class SchedulerTest : public ::testing::Test {
protected:
    void setValue(std::string_view name, const RegValue& value)
    {
        auto key = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE((*key)->set(name, value).ok());
    }
    void setEntry(int index, const std::string& path, const std::string& flags)
    {
        setValue("path" + std::to_string(index), RegValue::string(path));
        setValue("flags" + std::to_string(index), RegValue::string(flags));
    }
    void setLastUpdate(const std::string& stamp) { setValue(settings::LastUpdate, RegValue::string(stamp)); }

    // Sets the clock and ticks up to and including the tick that checks.
    void checkAt(const LocalDateTime& t)
    {
        clock.time = t;
        while (runner.tickCounter() < 1)
            runner.tick();
        runner.tick();
    }

    std::vector<std::string> takeLaunched()
    {
        std::vector<std::string> out;
        out.swap(launcher.launched);
        return out;
    }

    vz::test::TempDir dir;
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    ScopedTimeZone zone { "UTC0" };
    SettableClock clock;
    RecordingLauncher launcher;
    SchedulerRunner runner { *registry, clock, launcher };
};

using Launches = std::vector<std::string>;

} // namespace vz::service::test

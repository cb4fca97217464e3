#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/schedule/schedule_entry.h"
#include "common/schedule/update_state.h"
#include "service/scheduler/session_launcher.h"

#include <chrono>
#include <cstdint>
#include <deque>

namespace vz::service {

// The guard service's scheduler: it starts the windowed program for a due scan
// schedule or a due signature update and does neither itself. Whoever owns the
// service's 30-second timer calls tick(); everything runs on that one thread.
class SchedulerRunner {
public:
    static constexpr std::chrono::milliseconds TickInterval { 30000 };
    // With `updates` the service runs due updates itself; without, it starts the
    // windowed program with "-sigupdate" in a session.
    SchedulerRunner(Registry& registry, const Clock& clock, SessionLauncher& launcher, UpdateStarter* updates = nullptr);

    // Reads the schedule table from the registry again: at start and when the
    // windowed program says the schedules changed.
    void loadTable();
    // At the service's start: a table never written gets the windowed program's first
    // default (automatic updates on, daily), so that a machine nobody has logged in to
    // keeps its definitions current.
    void loadTableAtStart();

    // The timer's procedure: only every second tick checks (60 s apart), and after a
    // scan was started the next check comes a tick later still (90 s).
    void tick();

    const ScheduleTable& table() const { return m_table; }
    int tickCounter() const { return m_tickCounter; }

private:
    void check();
    bool startDueScan(const LocalDateTime& now);
    void startDueUpdate(const LocalDateTime& now);
    bool updateDue(int frequencyCode, const LocalDateTime& now) const;

    Registry& m_registry;
    const Clock& m_clock;
    SessionLauncher& m_launcher;
    UpdateStarter* m_updates;
    ScheduleTable m_table {};
    int m_tickCounter = 0;
    // The local minutes that started a scan lately, so that no minute starts one
    // twice: neither when delayed ticks arrive in a burst nor when the clocks go back
    // and the same hour comes round again.
    std::deque<std::int64_t> m_scanMinutes;
};

// Whether a scan entry is due at `now`: active, with a path, today's day flag set, and
// its hour and minute now; an entry with a specific date only on that date, at its
// once time. A minute that today skips (clocks going forward) is due in
// the first minute after the skipped ones, so the scan is neither lost nor moved.
bool scanEntryDue(const ScheduleEntry& entry, const LocalDateTime& now);

} // namespace vz::service

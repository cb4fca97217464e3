#include "service/scheduler/scheduler_runner.h"

#include "common/schedule/last_update.h"
#include "common/schedule/schedule_table.h"
#include "common/schedule/update_due.h"
#include "common/schedule/update_frequency.h"
#include "common/schedule/update_state.h"
#include "common/schedule/local_time.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vz::service {

namespace {

// Enough for every scan entry's minute twice over, plus edits in between.
constexpr std::size_t RememberedScanMinutes = 32;

std::int64_t minuteKey(const LocalDateTime& t)
{
    return (((static_cast<std::int64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute;
}

bool validClockTime(int hour, int minute)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// The first minute of the same day after `planned` that occurs, when `planned` itself
// falls into the hour the clocks skip.
std::optional<LocalDateTime> firstMinuteAfterGap(LocalDateTime planned)
{
    planned.second = 0;
    while (planned.hour < 23 || planned.minute < 59) {
        if (++planned.minute == 60) {
            planned.minute = 0;
            ++planned.hour;
        }
        if (schedule::localMinuteExists(planned))
            return planned;
    }
    return std::nullopt; // the rest of the day is skipped: the scan waits for its next day
}

} // namespace

bool scanEntryDue(const ScheduleEntry& entry, const LocalDateTime& now)
{
    if (!entry.active || entry.path.empty())
        return false;
    int hour = entry.hour;
    int minute = entry.minute;
    if (entry.once) {
        // A specific date runs once, on that date at its once time; the day flags and
        // the weekly time do not apply.
        if (entry.onceYear != now.year || entry.onceMonth != now.month || entry.onceDay != now.day)
            return false;
        hour = entry.onceHour;
        minute = entry.onceMinute;
    } else if (now.weekday < 0 || now.weekday > 6 || !entry.dayFlags[1 + now.weekday]) {
        return false;
    }
    if (hour == now.hour && minute == now.minute)
        return true;
    if (!validClockTime(hour, minute))
        return false;
    LocalDateTime planned = now;
    planned.hour = hour;
    planned.minute = minute;
    planned.second = 0;
    if (schedule::localMinuteExists(planned))
        return false;
    auto first = firstMinuteAfterGap(planned);
    return first && first->hour == now.hour && first->minute == now.minute;
}

SchedulerRunner::SchedulerRunner(Registry& registry, const Clock& clock, SessionLauncher& launcher, UpdateStarter* updates)
    : m_registry(registry)
    , m_clock(clock)
    , m_launcher(launcher)
    , m_updates(updates)
{
}

void SchedulerRunner::loadTable()
{
    m_table = schedule::loadScheduleTable(m_registry, schedule::OnceFields::Read);
}

void SchedulerRunner::loadTableAtStart()
{
    auto first = schedule::firstLoadScheduleTable(m_registry, schedule::UpdateLabelDefault);
    if (first.defaultsSaved)
        std::fprintf(stderr, "QelAVSrv: no schedules were set: automatic signature updates are on, daily\n");
    loadTable();
}

void SchedulerRunner::tick()
{
    if (++m_tickCounter <= 1)
        return;
    m_tickCounter = 0;
    check();
}

void SchedulerRunner::check()
{
    const LocalDateTime now = m_clock.now();
    loadTable();
    if (startDueScan(now)) {
        // The update waits for the next check, which comes 90 s later.
        m_tickCounter = -1;
        return;
    }
    startDueUpdate(now);
}

bool SchedulerRunner::startDueScan(const LocalDateTime& now)
{
    const std::int64_t minute = minuteKey(now);
    if (std::find(m_scanMinutes.begin(), m_scanMinutes.end(), minute) != m_scanMinutes.end())
        return false;
    for (int k = FirstScanEntry; k <= LastScanEntry; ++k) {
        const ScheduleEntry& entry = m_table[k];
        if (!scanEntryDue(entry, now))
            continue;
        m_launcher.launch(std::string(StartScheduleArgument) + entry.path);
        m_scanMinutes.push_back(minute);
        if (m_scanMinutes.size() > RememberedScanMinutes)
            m_scanMinutes.pop_front();
        return true;
    }
    return false;
}

void SchedulerRunner::startDueUpdate(const LocalDateTime& now)
{
    const ScheduleEntry& update = m_table[UpdateEntry];
    if (!update.active || update.hour == schedule::NeverUpdate)
        return;
    if (!m_updates) {
        // Not remembered like a scan: until the windowed program writes a newer
        // "lastupdate", every check starts the update again.
        if (updateDue(update.hour, now))
            m_launcher.launch(SignatureUpdateArgument);
        return;
    }
    if (m_updates->updateRunning())
        return;
    // A failed update is tried again after an hour (or the interval when longer), not
    // at every check: each try may fetch or compile for nothing.
    if (auto wait = schedule::automaticUpdateWait(m_registry, update, now); wait && wait->count() == 0)
        m_updates->startUpdate(schedule::updateLocation(m_registry, {}));
}

bool SchedulerRunner::updateDue(int frequencyCode, const LocalDateTime& now) const
{
    return schedule::updateDueIn(schedule::readLastUpdate(m_registry), frequencyCode, now).count() == 0;
}

} // namespace vz::service

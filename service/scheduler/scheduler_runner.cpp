#include "service/scheduler/scheduler_runner.h"

#include "common/schedule/database_folder.h"
#include "common/schedule/last_update.h"
#include "common/schedule/schedule_table.h"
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
    if (now.weekday < 0 || now.weekday > 6 || !entry.dayFlags[1 + now.weekday])
        return false;
    if (entry.hour == now.hour && entry.minute == now.minute)
        return true;
    if (!validClockTime(entry.hour, entry.minute))
        return false;
    LocalDateTime planned = now;
    planned.hour = entry.hour;
    planned.minute = entry.minute;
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
    m_table = schedule::loadScheduleTable(m_registry, schedule::OnceFields::Skip);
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
    const schedule::UpdateState state = schedule::readUpdateState(m_registry);
    if (!schedule::retryAllowed(state, now, schedule::updateFrequencyInterval(update.hour)))
        return;
    const std::string location = schedule::updateLocation(m_registry, {});
    if (updateDue(update.hour, now) || databasesChanged(location, state))
        m_updates->startUpdate(location);
}

bool SchedulerRunner::databasesChanged(const std::string& location, const schedule::UpdateState& state) const
{
    if (schedule::isWebLocation(location))
        return false;
    auto folder = schedule::readDatabaseFolder(location);
    if (!folder || folder->databases == 0)
        return false;
    return state.definitionsFrom != location || state.builtFrom != folder->stamp;
}

bool SchedulerRunner::updateDue(int frequencyCode, const LocalDateTime& now) const
{
    const std::string last = schedule::readLastUpdate(m_registry);
    if (last.empty())
        return true;
    // A stamp that is no time at all (wrong length, not digits, month 13, 31 February)
    // is treated like a missing one: an update that never ran is due.
    auto at = stamps::parseRegistryStamp(last);
    if (!at)
        return true;
    auto elapsed = schedule::realSecondsBetween(*at, now);
    if (!elapsed)
        return true;
    if (*elapsed < -FutureStampSlack.count())
        return true;
    return *elapsed >= schedule::updateFrequencyInterval(frequencyCode).count();
}

} // namespace vz::service

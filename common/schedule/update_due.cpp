/*
 * Combines the stored "lastupdate", the retry state after a failed run and the stamp of the
 * machine's database folder into one wait. The wait is the longer of the retry wait and the due
 * time, and the due time drops to zero when the databases changed.
 */
#include "common/schedule/update_due.h"

#include "common/schedule/database_folder.h"
#include "common/schedule/last_update.h"
#include "common/schedule/local_time.h"
#include "common/schedule/update_frequency.h"
#include "common/schedule/update_state.h"

#include <algorithm>

namespace vz::schedule {

using std::chrono::seconds;

seconds updateDueIn(std::string_view lastUpdate, int code, const LocalDateTime& now)
{
    auto at = stamps::parseRegistryStamp(lastUpdate);
    if (!at)
        return seconds { 0 };
    auto elapsed = realSecondsBetween(*at, now);
    // A stamp that cannot be read or converted, or one more than the slack ahead of now, makes the
    // update due now.
    if (!elapsed || *elapsed < -FutureStampSlack.count())
        return seconds { 0 };
    // Daily code 5 with 20 hours elapsed leaves 14400 seconds; a stamp half an hour ahead leaves
    // 88200.
    const auto left = updateFrequencyInterval(code).count() - *elapsed;
    return seconds { std::max<std::int64_t>(left, 0) };
}

bool databasesChanged(std::string_view location, std::string_view definitionsFrom, std::string_view builtFrom)
{
    if (isWebLocation(location))
        return false;
    auto folder = readDatabaseFolder(location);
    if (!folder || folder->databases == 0)
        return false;
    // The databases count as changed when the definitions came from another location or from a
    // different set of files.
    return definitionsFrom != location || builtFrom != folder->stamp;
}

std::optional<seconds> automaticUpdateWait(Registry& registry, const ScheduleEntry& update, const LocalDateTime& now)
{
    if (!update.active || update.hour == NeverUpdate)
        return std::nullopt;
    const UpdateState state = readUpdateState(registry);
    const seconds retry = retryWait(state, now, updateFrequencyInterval(update.hour));
    // No user SigPath is passed, so only the machine's UpdateSource or the default location is
    // checked.
    const bool changed = databasesChanged(updateLocation(registry, {}), state.definitionsFrom, state.builtFrom);
    const seconds due = changed ? seconds { 0 } : updateDueIn(readLastUpdate(registry), update.hour, now);
    return std::max(retry, due);
}

} // namespace vz::schedule

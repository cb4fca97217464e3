/*
 * Computes the next automatic update time from the schedule table's update entry and the service's
 * own wait rule.
 */
#include "vodazedad/shell/next_update.h"

#include "common/schedule/local_time.h"
#include "common/schedule/schedule_table.h"
#include "common/schedule/update_due.h"

namespace vz {

std::optional<LocalDateTime> nextAutomaticUpdate(Registry& registry, const LocalDateTime& now)
{
    const ScheduleEntry update = schedule::loadScheduleTable(registry, schedule::OnceFields::Skip)[UpdateEntry];
    auto wait = schedule::automaticUpdateWait(registry, update, now);
    if (!wait)
        return std::nullopt;
    auto at = schedule::localTimeAfter(now, wait->count());
    // A time with seconds is pushed to the next whole minute, so 10:04:20 becomes 10:05:00.
    if (at && at->second != 0)
        at = schedule::localTimeAfter(*at, 60 - at->second);
    return at;
}

} // namespace vz

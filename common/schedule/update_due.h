#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/schedule/schedule_entry.h"

#include <chrono>
#include <optional>
#include <string_view>

// When the automatic signature update is due: the rule the guard service's scheduler
// starts it by, and the time the Preferences page shows, from the same functions.
namespace vz::schedule {

// A "lastupdate" up to this far ahead of the clock is taken as just written: in the
// repeated hour after the clocks go back, a fresh stamp can look that far ahead.
// Further ahead, the clock was set back and the update counts as due.
inline constexpr std::chrono::seconds FutureStampSlack { 3600 };

// Real time from `now` until the update of frequency `code` is due after the
// "lastupdate" text `lastUpdate`; zero when it is due now. Empty, no time, or more
// than FutureStampSlack ahead of `now` is due now: an update that cannot be shown to
// have run is run.
std::chrono::seconds updateDueIn(std::string_view lastUpdate, int code, const LocalDateTime& now);

// Whether the machine's database folder `location` holds other databases than the
// installed definitions were built from (`definitionsFrom`, `builtFrom` of the update
// state). A web location, an unreadable folder and one without databases never have.
bool databasesChanged(std::string_view location, std::string_view definitionsFrom, std::string_view builtFrom);

// Real time from `now` until the guard service starts the update of the schedule
// table's update entry `update`: the later of its due time (now when the machine's
// database folder changed) and the end of the wait after a failed run. Nothing when
// automatic updates are off (entry not active, or code 0).
std::optional<std::chrono::seconds> automaticUpdateWait(Registry& registry, const ScheduleEntry& update,
    const LocalDateTime& now);

} // namespace vz::schedule

#pragma once

#include "common/date_time.h"
#include "common/registry.h"

#include <optional>

// The Preferences page's "Next update:": when the guard service's scheduler will run
// the automatic signature update. It reads what the service reads (the update entry
// of the machine's schedule table, the machine-wide "lastupdate" the signature update
// writes, and the last run's outcome) and asks the function the service decides by
// (common/schedule/update_due.h).
namespace vz {

// The time, rounded up to a whole minute (the service checks once a minute); an
// update already due shows the next minute. Nothing when automatic updates are off.
std::optional<LocalDateTime> nextAutomaticUpdate(Registry& registry, const LocalDateTime& now);

} // namespace vz

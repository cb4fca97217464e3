#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/result.h"

#include <string>

// "lastupdate" in the schedule table's key: when the last signature update finished,
// as "%04d%02d%02d%02d%02d" (year, month, day, hour, minute, local time). The
// signature update writes it; the service reads it to see whether an update is due.
namespace vz::schedule {

// The stored text unchanged; empty when the key or value is missing or not a string.
std::string readLastUpdate(Registry& registry);
Result<void> writeLastUpdate(Registry& registry, const LocalDateTime& finished);

} // namespace vz::schedule

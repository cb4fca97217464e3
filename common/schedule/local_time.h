#pragma once

#include "common/date_time.h"

#include <cstdint>
#include <optional>

// Local times as the time zone's rules make them, for schedules that must neither
// lose nor repeat a minute when the clocks change.
namespace vz::schedule {

// Real seconds from `from` to `to` (negative when `to` comes first): an hour the
// clocks skip or repeat counts as the time that really passed. A local time of the
// repeated hour is taken as its first occurrence. Nothing when the C library cannot
// represent one of the times.
std::optional<std::int64_t> realSecondsBetween(const LocalDateTime& from, const LocalDateTime& to);

// Whether the hour and minute of `t` occur on its date at all: the minutes skipped
// when the clocks go forward do not.
bool localMinuteExists(const LocalDateTime& t);

// The local time `after` real seconds later than `from`, with its weekday; nothing
// when the C library cannot represent it.
std::optional<LocalDateTime> localTimeAfter(const LocalDateTime& from, std::int64_t after);

} // namespace vz::schedule

#pragma once

#include "common/date_time.h"

#include <string_view>

// The Preferences page's "Next update:" time. It is kept in the per-user
// "Scheduler\lastupdate", which only this display uses; the service decides by the
// machine-wide "lastupdate" that the signature update writes.
namespace vz {

// The per-user stamp (or `now` when it is empty or no time) plus the frequency code's
// interval (codes other than 2 to 8 count as one hour), with seconds 0. Calendar
// arithmetic on the wall clock: a display, not a deadline.
LocalDateTime nextSignatureUpdate(std::string_view lastUpdateStamp, const LocalDateTime& now, int code);

// The stamp stored when the user picks a next-update time: today at that hour and
// minute, less 1, 3, 6 or 12 hours for codes 1 to 4, unchanged for the others.
LocalDateTime pickedLastUpdate(const LocalDateTime& now, int hour, int minute, int code);

// `t` moved by `minutes` on the calendar; seconds and weekday follow.
LocalDateTime addMinutes(const LocalDateTime& t, long long minutes);

} // namespace vz

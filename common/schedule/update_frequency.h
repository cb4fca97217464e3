#pragma once

#include <chrono>

// The signature-update frequency codes kept in the update entry's hour field.
namespace vz::schedule {

inline constexpr int NeverUpdate = 0;
inline constexpr int DefaultUpdateFrequency = 5; // once a day

// 2: 3 hours, 3: 6 hours, 4: 12 hours, 5: 1 day, 6: 2 days, 7: 3 days, 8: 7 days;
// every other code (1 and anything unknown) counts as one hour. Code 0 never updates,
// which is for the caller to decide before it asks.
std::chrono::seconds updateFrequencyInterval(int code);

} // namespace vz::schedule

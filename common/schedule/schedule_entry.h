#pragma once

#include <array>
#include <string>

namespace vz {

// One slot of the schedule table. Entry 1 is the automatic signature update (its hour
// holds the frequency code); entries 2 to 9 are scan schedules; entry 0 is never used.
// An entry whose path is empty is free.
struct ScheduleEntry {
    bool active = false;
    std::string path;   // scan folders joined by "; "; for entry 1 its label
    int hour = 0;       // 0-23; for entry 1 the frequency code
    int minute = 0;     // 0-59
    // Flag 1 is Sunday ... flag 7 Saturday; flag 0 is stored and read but means nothing.
    std::array<bool, 8> dayFlags {};

    // A specific date and time chosen in the editor; year 0 means no date. With the
    // once flag set the entry runs on that date at the once time only, and its day
    // flags, hour and minute do not apply.
    bool once = false;
    int onceHour = 0;
    int onceMinute = 0;
    int onceDay = 0;
    int onceMonth = 0;
    int onceYear = 0;

    bool operator==(const ScheduleEntry&) const = default;
};

inline constexpr int ScheduleEntryCount = 10;
inline constexpr int UpdateEntry = 1;
inline constexpr int FirstScanEntry = 2;
inline constexpr int LastScanEntry = 9;

using ScheduleTable = std::array<ScheduleEntry, ScheduleEntryCount>;

} // namespace vz

#pragma once

#include "common/schedule/schedule_entry.h"

#include <string>
#include <string_view>

// The text forms of one entry in the schedule table's registry key. They are read by
// position, so a short or garbled value still gives a complete entry: a missing flag
// character is clear and a missing number is 0.
namespace vz::schedule {

// "path%d", "flags%d", "once%d" for entry `index`.
std::string pathValueName(int index);
std::string flagsValueName(int index);
std::string onceValueName(int index);

// What a missing "flags%d" value reads as: inactive, no days, 00:00.
inline constexpr std::string_view DefaultFlags = "00000000000";

// "%s%02d%02d": the active flag and day flags 0 to 7 as nine "1"/"0", hour, minute.
std::string flagsText(const ScheduleEntry& entry);
// Fills active, day flags, hour and minute. A flag is set only by the character "1";
// hour and minute are the decimal values of characters 9-10 and 11-12.
void readFlags(ScheduleEntry& entry, std::string_view text);

// "%01d%02d%02d%04d%02d%02d": once flag, day, month, year, hour, minute.
std::string onceText(const ScheduleEntry& entry);
// Fills the once fields: the flag is the lowest bit of character 0, then day (1-2),
// month (3-4), year (5-8), hour (9-10), minute (11-12). An empty text means no date.
void readOnce(ScheduleEntry& entry, std::string_view text);

// The decimal value at the start of text[pos, pos + length) as atoi reads it
// (leading blanks, a sign, digits up to the first other character); 0 when the
// characters are missing.
int decimalAt(std::string_view text, std::size_t pos, std::size_t length);

} // namespace vz::schedule

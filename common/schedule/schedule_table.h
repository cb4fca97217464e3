#pragma once

#include "common/registry.h"
#include "common/result.h"
#include "common/schedule/schedule_entry.h"

#include <string_view>
#include <vector>

// The schedule table in the machine-wide key that the windowed program writes and the
// guard service reads: "path%d", "flags%d" and "once%d" for k = 0 to 9, all strings.
namespace vz::schedule {

// The label of the update entry is a text of the language manager; the caller looks
// it up with this key and English default.
inline constexpr std::string_view UpdateLabelKey = "schsigupdate";
inline constexpr std::string_view UpdateLabelDefault = "Signatures Update";

// Whether the once fields are read; the guard service and the windowed program both read
// them, Skip leaves them at their defaults.
enum class OnceFields { Read, Skip };

// Reads the ten entries. A missing key, a missing value and a value that is not a
// string give the defaults: empty path, "00000000000" flags, no once date.
ScheduleTable loadScheduleTable(Registry& registry, OnceFields once = OnceFields::Read);

// Writes the three values of every entry, each on its own: a value that cannot be
// written does not stop the others. One error per value not written (the windowed
// program shows "Error creating key" for each); empty when all were written.
std::vector<Error> saveScheduleTable(Registry& registry, const ScheduleTable& table);

// Whether the update entry's flags were ever stored (a first start writes them).
bool updateEntryWritten(Registry& registry);

// The update entry as the first start writes it: active, daily (code 5), minute 12,
// day flag 1 set, labelled with `label`.
ScheduleEntry defaultUpdateEntry(std::string_view label);

struct FirstLoad {
    ScheduleTable table;
    std::vector<Error> saveFailures;
    // The defaults were set and saved (saveFailures names what was not written).
    bool defaultsSaved = false;
};

// The windowed program's first look at the schedules: when neither the update entry
// nor the first scan entry has a path, the table has never been written, so the
// default update entry is saved and the table read again.
FirstLoad firstLoadScheduleTable(Registry& registry, std::string_view updateLabel);

} // namespace vz::schedule

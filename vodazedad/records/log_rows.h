#pragma once

#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "vodazedad/records/report_list.h"

#include <string>
#include <string_view>
#include <vector>

// The columns and rows of the three logs: scans (index.dat), infections (viridx.dat)
// and quarantined items (qtidx.dat), with the texts in the user's language.
namespace vz::records {

// The row colours of the HTML export; the list rows carry them too.
namespace RowColour {
inline constexpr std::string_view NoInfections = "C0F0C0";
inline constexpr std::string_view WarningsOrAborted = "F0F0C0";
inline constexpr std::string_view Infections = "F0C0C0";
inline constexpr std::string_view Entry = "E9F0F9"; // every infection and quarantine row
} // namespace RowColour

// How a scan entry's result reads, by its status (the code's low part).
struct ScanResult {
    std::string text;
    int image = NoImage;
    std::string colour;
};
ScanResult scanResult(const ScanLogEntry& entry);

// Date and time 144, Task 260, Duration 60, Results the rest less 464.
std::vector<ListColumn> scanColumns();
// Date and time 144, Virus found 160, Location the rest less 304.
std::vector<ListColumn> infectionColumns();
// Date and time 128, Virus found 160, Location the rest less 288.
std::vector<ListColumn> quarantineColumns();

// A scan entry: stamp, task, duration, result. An info entry: stamp, its title
// ("Startup") and nothing more, with the info picture.
ListRow scanRow(const ScanLogEntry& entry);
// Stamp, virus name, path.
ListRow infectionRow(const InfectionLogEntry& entry);
// Stamp, virus name, former path.
ListRow quarantineRow(const QuarantineEntry& entry);

} // namespace vz::records

#pragma once

#include "common/system_log.h"
#include "vodazedad/scan/scan_observer.h"

#include <cstdint>
#include <optional>

namespace vz::scan {

// The machine log's entry for one file of an on-demand scan: an infection and what
// was done about it (left, repaired, deleted, quarantined), with the same fields the
// guard's detections carry, so one query of the journal finds both. Nothing for a
// clean file or a problem: those stay in the scan's own records.
std::optional<SystemLogEntry> scanJournalEntry(const FileFinding& finding, std::uint32_t scanningUser);

} // namespace vz::scan

#pragma once

namespace vz::records {

// Which record file the logs screen shows; remembered for Export and Delete.
enum class ViewMode {
    Scans = 1,      // the scan log, index.dat
    Infections = 2, // the infection log, viridx.dat
    Quarantine = 3, // the quarantine index, qtidx.dat
};

} // namespace vz::records

#pragma once

#include "common/records/record_location.h"
#include "service/session/desktop_notices.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace vz::service {

// The end of a scheduled scan the agent started ("-startschedule"), as the scan wrote
// it: the first scan entry of a folder scan that the scan log gains after the start,
// with the files count of its report. The scan log tells the end whether the started
// program ran the scan itself or handed it to the window already open, and it is read
// with the agent's own rights. Record files are read only while they are plain files
// of a sane size: anyone who may write them could make them anything.
class ScheduledScanWatch {
public:
    // A scan that has not ended by then is not told of.
    static constexpr std::chrono::hours GiveUpAfter { 24 };
    // Bigger record files are not read.
    static constexpr std::uintmax_t MaxRecordFile = 16 * 1024 * 1024;

    explicit ScheduledScanWatch(records::RecordLocation location) : m_location(std::move(location)) {}

    // A scheduled scan was started now: what the scan log holds already is not its end.
    void started(std::chrono::steady_clock::time_point now);
    bool watching() const { return m_deadline.has_value(); }
    // Looks at the scan log: the scan's end once it is there (then the watch ends).
    std::optional<ScheduledScanEnd> check(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::uintmax_t> readableSize(const std::string& path) const;

    records::RecordLocation m_location;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::set<std::string> m_before;
    std::uintmax_t m_lastSize = 0;
};

} // namespace vz::service

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vz {

// The machine's log, where administrators and log collectors look: the journal, or
// syslog where there is none. The guard service writes its detections, refused opens
// and failed updates there besides its own records.
struct SystemLogEntry {
    // syslog's priorities.
    enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };
    Priority priority = Priority::Notice;
    std::string message;
    // Structured fields: upper-case names (the log adds "VODAZEDAD_" in front), any
    // bytes as values (paths from users may hold line ends).
    std::vector<std::pair<std::string, std::string>> fields;
};

class SystemLog {
public:
    virtual ~SystemLog() = default;
    // Best effort: a machine without a log loses the entry, nothing else.
    virtual void write(const SystemLogEntry& entry) = 0;
};

} // namespace vz

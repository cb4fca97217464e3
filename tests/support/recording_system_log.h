#pragma once

#include "common/system_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace vz::test {

// Keeps what would have gone to the machine's log; safe from a scan's worker thread.
class RecordingSystemLog final : public SystemLog {
public:
    void write(const SystemLogEntry& entry) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }

    std::vector<SystemLogEntry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    static std::string field(const SystemLogEntry& entry, const std::string& name)
    {
        for (const auto& [n, v] : entry.fields)
            if (n == name)
                return v;
        return "(none)";
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SystemLogEntry> m_entries;
};

} // namespace vz::test

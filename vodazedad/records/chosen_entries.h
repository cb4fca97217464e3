#pragma once

#include <algorithm>
#include <vector>

namespace vz::records {

// The entries a user chose for a rewrite to drop, matched whole and each once. A
// rewrite reads the file again under its lock, so entries written since the list was
// shown are kept, and of two equal entries only as many go as were chosen.
template<typename Entry>
class ChosenEntries {
public:
    void add(Entry entry) { m_entries.push_back(std::move(entry)); }
    bool empty() const { return m_entries.empty(); }

    // For the rewrite's predicate: false (drop) for a chosen entry, which is then used up.
    bool keep(const Entry& entry)
    {
        auto it = std::find(m_entries.begin(), m_entries.end(), entry);
        if (it == m_entries.end())
            return true;
        m_entries.erase(it);
        return false;
    }

private:
    std::vector<Entry> m_entries;
};

} // namespace vz::records

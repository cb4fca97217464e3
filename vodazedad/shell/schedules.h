#pragma once

#include "common/registry.h"
#include "common/schedule/schedule_entry.h"
#include "common/service_command.h"
#include "common/user_interface.h"

#include <string>

namespace vz {

// The windowed program's copy of the schedule table, shared by the schedule list, the
// schedule editor and the Preferences page's update controls. Every change is saved at
// once and the guard service is told to read the table again (command 5).
class Schedules {
public:
    // `caption` is the program title, the caption of "Error creating key".
    Schedules(Registry& registry, WindowChannel& windows, UserInterface& ui, std::string caption);

    // Reads the table from the registry. The first call is the first load: a table
    // that was never written gets the update entry's defaults and is saved.
    void load();
    bool loaded() const { return m_loaded; }

    // Writes every value of the table and sends command 5. A refused write shows
    // "Error creating key" once for the whole save, not once per value: a hive that
    // refuses one value refuses all thirty. False when any value was not written.
    bool save();

    ScheduleTable& table() { return m_table; }
    const ScheduleTable& table() const { return m_table; }
    ScheduleEntry& entry(int index) { return m_table.at(static_cast<std::size_t>(index)); }
    const ScheduleEntry& entry(int index) const { return m_table.at(static_cast<std::size_t>(index)); }

    const std::string& caption() const { return m_caption; }
    UserInterface& ui() { return m_ui; }

private:
    void reportFailures(bool failed);

    Registry& m_registry;
    WindowChannel& m_windows;
    UserInterface& m_ui;
    std::string m_caption;
    ScheduleTable m_table {};
    bool m_loaded = false;
};

} // namespace vz

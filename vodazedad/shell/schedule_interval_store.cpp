#include "vodazedad/shell/schedule_interval_store.h"

#include "common/schedule/schedule_table.h"

namespace vz {

int ScheduleIntervalStore::updateInterval() const
{
    return schedule::loadScheduleTable(m_registry, schedule::OnceFields::Skip)[UpdateEntry].hour;
}

void ScheduleIntervalStore::storeUpdateInterval(int code)
{
    ScheduleTable table = schedule::loadScheduleTable(m_registry);
    table[UpdateEntry].hour = code;
    // A value that could not be written keeps its old text; the service reads what is there.
    ignoreError(schedule::saveScheduleTable(m_registry, table), "the table keeps its old values, which the service still reads");
    SendServiceCommand(m_windows, service_command::SchedulesChanged);
}

} // namespace vz

#include "vodazedad/shell/schedule_update_interval.h"

namespace vz {

ScheduleUpdateInterval::ScheduleUpdateInterval(Schedules& schedules)
    : m_schedules(schedules)
{
}

int ScheduleUpdateInterval::updateInterval() const
{
    // The Preferences page is created with the main window, before anything may
    // have shown the schedules; their first load then happens here.
    if (!m_schedules.loaded())
        m_schedules.load();
    return m_schedules.entry(UpdateEntry).hour;
}

void ScheduleUpdateInterval::storeUpdateInterval(int code)
{
    if (!m_schedules.loaded())
        m_schedules.load();
    m_schedules.entry(UpdateEntry).hour = code;
    m_schedules.save();
}

void ScheduleUpdateInterval::storeAutomaticUpdates(bool on, int code)
{
    if (!m_schedules.loaded())
        m_schedules.load();
    ScheduleEntry& entry = m_schedules.entry(UpdateEntry);
    entry.active = on;
    entry.hour = code;
    m_schedules.save();
}

} // namespace vz

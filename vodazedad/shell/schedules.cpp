/*
 * Holds the program's copy of the schedule table and reads it from and writes it to the registry.
 * The first load() goes through firstLoadScheduleTable, which may save defaults; later calls
 * reread the table. save() writes the whole table, shows one error box on any failure and always
 * sends SchedulesChanged.
 */
#include "vodazedad/shell/schedules.h"

#include "common/lang/local_text.h"
#include "common/schedule/schedule_table.h"
#include "common/settings/settings_names.h"

namespace vz {

Schedules::Schedules(Registry& registry, WindowChannel& windows, UserInterface& ui, std::string caption)
    : m_registry(registry)
    , m_windows(windows)
    , m_ui(ui)
    , m_caption(std::move(caption))
{
}

void Schedules::load()
{
    if (m_loaded) {
        m_table = schedule::loadScheduleTable(m_registry);
        return;
    }
    auto first = schedule::firstLoadScheduleTable(m_registry,
        LocalText(schedule::UpdateLabelKey, schedule::UpdateLabelDefault));
    m_table = std::move(first.table);
    m_loaded = true;
    // The service is told only when the first load actually wrote defaults.
    if (first.defaultsSaved) {
        reportFailures(!first.saveFailures.empty());
        SendServiceCommand(m_windows, service_command::SchedulesChanged);
    }
}

bool Schedules::save()
{
    bool failed = !schedule::saveScheduleTable(m_registry, m_table).empty();
    reportFailures(failed);
    // Without a service window the command is not delivered; the service reads the
    // table itself at its next start.
    SendServiceCommand(m_windows, service_command::SchedulesChanged);
    return !failed;
}

void Schedules::reportFailures(bool failed)
{
    if (failed)
        m_ui.messageBox(settings::ErrorCreatingKey, m_caption, MessageIcon::Error, MessageButtons::Ok);
}

} // namespace vz

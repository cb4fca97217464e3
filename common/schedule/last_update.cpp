/*
 * Reads and writes the "lastupdate" value of the schedule table's key in the machine hive.
 */
#include "common/schedule/last_update.h"

#include "common/settings/settings_names.h"

namespace vz::schedule {

std::string readLastUpdate(Registry& registry)
{
    // Read access only, so a reader without write rights to the machine hive still gets the value.
    auto key = registry.openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
    if (!key)
        return {};
    auto value = (*key)->query(settings::LastUpdate);
    return value && value->type == RegType::String ? value->text : std::string {};
}

Result<void> writeLastUpdate(Registry& registry, const LocalDateTime& finished)
{
    // Creating the key lets the first write succeed before any schedule was saved.
    auto key = registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
    if (!key)
        return key.error();
    return (*key)->set(settings::LastUpdate, RegValue::string(stamps::registryStamp(finished)));
}

} // namespace vz::schedule

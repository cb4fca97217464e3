/*
 * Loads and saves the ten schedule entries as string values of one machine-hive key, through the
 * text forms of schedule_format. It also sets up the default update entry when the table is first
 * found empty. Loading falls back to defaults value by value, and saving reports each value it
 * could not write.
 */
#include "common/schedule/schedule_table.h"

#include "common/schedule/schedule_format.h"
#include "common/schedule/update_frequency.h"
#include "common/settings/settings_names.h"

#include <optional>
#include <string>

namespace vz::schedule {

namespace {

std::optional<std::string> readString(const RegistryKey* key, const std::string& name)
{
    if (!key)
        return std::nullopt;
    auto value = key->query(name);
    if (!value || value->type != RegType::String)
        return std::nullopt;
    return value->text;
}

} // namespace

ScheduleTable loadScheduleTable(Registry& registry, OnceFields once)
{
    // Opened for reading: reading is all either program does here, and a user without
    // write access to the machine hive still sees the schedules.
    auto opened = registry.openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
    // key stays null when the key could not be opened, and each entry then gets its defaults.
    const RegistryKey* key = opened ? opened->get() : nullptr;

    ScheduleTable table;
    for (int k = 0; k < ScheduleEntryCount; ++k) {
        ScheduleEntry& entry = table[k];
        entry.path = readString(key, pathValueName(k)).value_or(std::string {});
        readFlags(entry, readString(key, flagsValueName(k)).value_or(std::string(DefaultFlags)));
        if (once == OnceFields::Read)
            readOnce(entry, readString(key, onceValueName(k)).value_or(std::string {}));
    }
    return table;
}

std::vector<Error> saveScheduleTable(Registry& registry, const ScheduleTable& table)
{
    std::vector<Error> failures;
    auto key = registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
    // Each failure names the value it kept from being written.
    auto failed = [&](Error error, const std::string& name) {
        error.detail = name + (error.detail.empty() ? "" : ": " + error.detail);
        failures.push_back(std::move(error));
    };
    auto write = [&](const std::string& name, std::string text) {
        // When the key could not be created, each of the 30 values records that same error under
        // its own name.
        if (!key)
            return failed(key.error(), name);
        if (auto written = (*key)->set(name, RegValue::string(std::move(text))); !written)
            failed(written.error(), name);
    };
    // All three values of every entry are written in turn, including those of the unused entry 0.
    for (int k = 0; k < ScheduleEntryCount; ++k) {
        write(pathValueName(k), table[k].path);
        write(flagsValueName(k), flagsText(table[k]));
        write(onceValueName(k), onceText(table[k]));
    }
    return failures;
}

bool updateEntryWritten(Registry& registry)
{
    auto key = registry.openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
    // Any stored flags value counts, whatever its type.
    return key && (*key)->query(flagsValueName(UpdateEntry)).has_value();
}

ScheduleEntry defaultUpdateEntry(std::string_view label)
{
    ScheduleEntry entry;
    entry.active = true;
    entry.path = std::string(label);
    entry.hour = DefaultUpdateFrequency;
    entry.minute = 12;
    entry.dayFlags[1] = true;
    return entry;
}

FirstLoad firstLoadScheduleTable(Registry& registry, std::string_view updateLabel)
{
    FirstLoad result { loadScheduleTable(registry), {} };
    // A path in either entry shows that the table was written before, so nothing is changed.
    if (!result.table[UpdateEntry].path.empty() || !result.table[FirstScanEntry].path.empty())
        return result;
    result.table[UpdateEntry] = defaultUpdateEntry(updateLabel);
    result.saveFailures = saveScheduleTable(registry, result.table);
    result.defaultsSaved = true;
    // The table is read again so that it shows what was actually stored; a value that failed to
    // save comes back as its default.
    result.table = loadScheduleTable(registry);
    return result;
}

} // namespace vz::schedule

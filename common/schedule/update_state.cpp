/*
 * Keeps the update state in string values of the schedule table's key and the update source in the
 * machine key. From these it derives when a failed update may run again and where updates come
 * from. Readers open keys for reading only and treat missing or non-string values as empty, while
 * writers create the key first.
 */
#include "common/schedule/update_state.h"

#include "common/schedule/local_time.h"
#include "common/settings/settings_names.h"

#include <algorithm>

namespace vz::schedule {

namespace {

std::string readString(const RegistryKey& key, std::string_view name)
{
    auto value = key.query(name);
    // A value of another type reads as empty, just like a missing one.
    return value && value->type == RegType::String ? value->text : std::string {};
}

} // namespace

UpdateState readUpdateState(Registry& registry)
{
    UpdateState state;
    auto key = registry.openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
    if (!key)
        return state;
    state.lastTry = stamps::parseRegistryStamp(readString(**key, UpdateTried));
    // Only the exact text "1" marks a failure; anything else counts as a success.
    state.lastFailed = readString(**key, UpdateFailed) == "1";
    state.reason = readString(**key, UpdateReason);
    state.definitionsFrom = readString(**key, DefinitionsFrom);
    state.builtFrom = readString(**key, DefinitionsBuiltFrom);
    return state;
}

Result<void> writeUpdateOutcome(Registry& registry, const LocalDateTime& ended, bool failed, std::string_view reason)
{
    auto key = registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
    if (!key)
        return key.error();
    VZ_TRY((*key)->set(UpdateTried, RegValue::string(stamps::registryStamp(ended))));
    VZ_TRY((*key)->set(UpdateFailed, RegValue::string(failed ? "1" : "0")));
    // The reason is stored only for a failure, and a success clears the earlier one.
    return (*key)->set(UpdateReason, RegValue::string(failed ? std::string(reason) : std::string {}));
}

Result<void> writeDefinitionsOrigin(Registry& registry, std::string_view from, std::string_view builtFrom)
{
    auto key = registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
    if (!key)
        return key.error();
    VZ_TRY((*key)->set(DefinitionsFrom, RegValue::string(std::string(from))));
    return (*key)->set(DefinitionsBuiltFrom, RegValue::string(std::string(builtFrom)));
}

bool retryAllowed(const UpdateState& state, const LocalDateTime& now, std::chrono::seconds interval)
{
    return retryWait(state, now, interval).count() == 0;
}

std::chrono::seconds retryWait(const UpdateState& state, const LocalDateTime& now, std::chrono::seconds interval)
{
    // With no failure, or no readable try time, a run may start at once.
    if (!state.lastFailed || !state.lastTry)
        return std::chrono::seconds { 0 };
    auto elapsed = realSecondsBetween(*state.lastTry, now);
    // A negative elapsed time, or one the C library cannot work out, gives no wait.
    if (!elapsed || *elapsed < 0)
        return std::chrono::seconds { 0 };
    // A failed daily update therefore waits the full day: 86400 seconds minus 3600 elapsed leaves
    // 82800, while a failed hourly one waits the hour.
    const std::chrono::seconds wait = interval > RetryAfterFailure ? interval : RetryAfterFailure;
    return std::chrono::seconds { std::max<std::int64_t>(wait.count() - *elapsed, 0) };
}

std::string updateLocation(Registry& registry, std::string_view userSigPath)
{
    // The machine setting wins over the user's, even when the user gave one.
    if (std::string machine = machineUpdateSource(registry); !machine.empty())
        return machine;
    if (!userSigPath.empty())
        return std::string(userSigPath);
    return std::string(settings::DefaultUpdateSource);
}

std::string machineUpdateSource(Registry& registry)
{
    auto key = registry.openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::Read);
    return key ? readString(**key, settings::UpdateSource) : std::string {};
}

Result<void> writeMachineUpdateSource(Registry& registry, std::string_view location)
{
    if (location.empty()) {
        // With nothing set there is nothing to remove, and no key is opened, so no write access is
        // needed.
        if (machineUpdateSource(registry).empty())
            return Success {};
        // Removing a value needs full access, and the key must already exist.
        auto key = registry.openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::FullAccess);
        if (!key)
            return key.error();
        return (*key)->remove(settings::UpdateSource);
    }
    auto key = registry.createKey(Hive::LocalMachine, settings::MachineKey);
    if (!key)
        return key.error();
    return (*key)->set(settings::UpdateSource, RegValue::string(std::string(location)));
}

bool isWebLocation(std::string_view location)
{
    return location.starts_with("http://") || location.starts_with("https://");
}

} // namespace vz::schedule

#include "vodazedad/shell/guard_switch.h"

namespace vz {

bool guardIsActive(SettingsStore& settings)
{
    return settings.ReadGuardActive("1") == "1";
}

bool ToggleGuard(SettingsStore& settings, WindowChannel& windows)
{
    const bool on = !guardIsActive(settings);
    // A failed write has shown "Error creating key"; the service still hears of it.
    ignoreError(settings.WriteGuardActive(on ? "1" : "0"), "the settings store has told the user");
    SendServiceCommand(windows, on ? service_command::GuardOn : service_command::GuardOff);
    return on;
}

} // namespace vz

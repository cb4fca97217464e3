#pragma once

#include "common/service_command.h"
#include "common/settings/settings_store.h"

namespace vz {

// The guard switch of the Main Screen: GuardActive "1" becomes "0" and the service gets
// command 2; anything else becomes "1" and the service gets command 1. The command is
// sent even when the value could not be written. Answers the new state.
bool ToggleGuard(SettingsStore& settings, WindowChannel& windows);

// The guard state as the Main Screen shows it.
bool guardIsActive(SettingsStore& settings);

} // namespace vz

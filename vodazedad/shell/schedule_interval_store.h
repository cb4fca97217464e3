#pragma once

#include "common/registry.h"
#include "common/service_command.h"
#include "vodazedad/shell/update_interval_store.h"

namespace vz {

// The update interval in the schedule table: the hour field of entry 1. Storing it
// saves the table and tells the guard service (command 5), which reloads it.
class ScheduleIntervalStore final : public UpdateIntervalStore {
public:
    ScheduleIntervalStore(Registry& registry, WindowChannel& windows) : m_registry(registry), m_windows(windows) {}
    int updateInterval() const override;
    void storeUpdateInterval(int code) override;

private:
    Registry& m_registry;
    WindowChannel& m_windows;
};

} // namespace vz

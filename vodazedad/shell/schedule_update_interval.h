#pragma once

#include "vodazedad/shell/schedules.h"
#include "vodazedad/shell/update_interval_store.h"

namespace vz {

// The update interval kept where the service looks for it: the hour field and the
// active flag of the schedule table's update entry, saved at once (command 5 follows).
class ScheduleUpdateInterval final : public UpdateIntervalStore {
public:
    explicit ScheduleUpdateInterval(Schedules& schedules);

    int updateInterval() const override;
    void storeUpdateInterval(int code) override;
    void storeAutomaticUpdates(bool on, int code) override;

private:
    Schedules& m_schedules;
};

} // namespace vz

/*
 * Maps the update entry's frequency code to its interval in seconds.
 */
#include "common/schedule/update_frequency.h"

namespace vz::schedule {

std::chrono::seconds updateFrequencyInterval(int code)
{
    int hours = 1;
    int days = 0;
    switch (code) {
    case 2: hours = 3; break;
    case 3: hours = 6; break;
    case 4: hours = 12; break;
    case 5: hours = 0; days = 1; break;
    case 6: hours = 0; days = 2; break;
    case 7: hours = 0; days = 3; break;
    case 8: hours = 0; days = 7; break;
    default: break;
    }
    // Code 8 gives 7 * 24 * 3600 = 604800 seconds; an unknown code keeps one hour, 3600.
    return std::chrono::seconds((hours + 24 * days) * 3600);
}

} // namespace vz::schedule

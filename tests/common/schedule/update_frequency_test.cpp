/*
 * Checks the interval each update-frequency code gives, from one hour for code 1 up to a week of
 * 168 hours for code 8. Negative and large codes also fall back to a single hour.
 */
#include "common/schedule/update_frequency.h"

#include <gtest/gtest.h>

namespace vz::schedule {

TEST(UpdateFrequency, IntervalOfEachCode)
{
    using std::chrono::hours;
    struct Case {
        int code;
        hours interval;
    } cases[] = {
        { 1, hours(1) }, { 2, hours(3) }, { 3, hours(6) }, { 4, hours(12) }, { 5, hours(24) },
        { 6, hours(48) }, { 7, hours(72) }, { 8, hours(168) },
        // Unknown codes count as one hour.
        { 9, hours(1) }, { -1, hours(1) }, { 1000, hours(1) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(updateFrequencyInterval(c.code), c.interval) << "code " << c.code;
}

} // namespace vz::schedule

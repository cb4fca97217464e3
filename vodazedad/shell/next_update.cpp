#include "vodazedad/shell/next_update.h"

#include "common/schedule/update_frequency.h"

#include <chrono>

namespace vz {

namespace {

using namespace std::chrono;

sys_seconds toSeconds(const LocalDateTime& t)
{
    sys_days day { year { t.year } / month { static_cast<unsigned>(t.month) } / static_cast<unsigned>(t.day) };
    return day + hours { t.hour } + minutes { t.minute } + seconds { t.second };
}

LocalDateTime fromSeconds(sys_seconds s)
{
    sys_days day = floor<days>(s);
    year_month_day ymd { day };
    hh_mm_ss time { s - day };
    LocalDateTime t;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int>(time.hours().count());
    t.minute = static_cast<int>(time.minutes().count());
    t.second = static_cast<int>(time.seconds().count());
    t.weekday = static_cast<int>(weekday { day }.c_encoding());
    return t;
}

} // namespace

LocalDateTime addMinutes(const LocalDateTime& t, long long count)
{
    return fromSeconds(toSeconds(t) + minutes { count });
}

LocalDateTime nextSignatureUpdate(std::string_view lastUpdateStamp, const LocalDateTime& now, int code)
{
    LocalDateTime from = stamps::parseRegistryStamp(lastUpdateStamp).value_or(now);
    from.second = 0;
    auto interval = duration_cast<minutes>(schedule::updateFrequencyInterval(code));
    return addMinutes(from, interval.count());
}

LocalDateTime pickedLastUpdate(const LocalDateTime& now, int hour, int minute, int code)
{
    static constexpr int HoursBack[] = { 0, 1, 3, 6, 12 };
    LocalDateTime picked = now;
    picked.hour = hour;
    picked.minute = minute;
    picked.second = 0;
    int back = code >= 1 && code <= 4 ? HoursBack[code] : 0;
    return addMinutes(picked, -60LL * back);
}

} // namespace vz

/*
 * Converts local calendar times to epoch seconds through mktime and back through localtime_r, so
 * differences and additions are done in real seconds while the zone's daylight-saving rules decide
 * the local fields.
 */
#include "common/schedule/local_time.h"

#include <ctime>

namespace vz::schedule {

namespace {

// The local time's calendar fields, daylight saving left to the zone's rules.
std::tm toTm(const LocalDateTime& t)
{
    std::tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime work out whether daylight saving applies to this time.
    tm.tm_isdst = -1;
    return tm;
}

std::optional<std::time_t> toEpoch(const LocalDateTime& t)
{
    std::tm tm = toTm(t);
    std::time_t epoch = std::mktime(&tm);
    // mktime returns -1 when the time cannot be represented.
    if (epoch == static_cast<std::time_t>(-1))
        return std::nullopt;
    return epoch;
}

} // namespace

std::optional<std::int64_t> realSecondsBetween(const LocalDateTime& from, const LocalDateTime& to)
{
    auto a = toEpoch(from);
    auto b = toEpoch(to);
    if (!a || !b)
        return std::nullopt;
    // In a zone that skips 02:00 to 03:00, going from 01:30 to 03:30 gives 3600, not 7200.
    return static_cast<std::int64_t>(*b) - static_cast<std::int64_t>(*a);
}

bool localMinuteExists(const LocalDateTime& t)
{
    // mktime moves a minute that does not exist past the gap; one that exists stays.
    std::tm tm = toTm(t);
    // Seconds are cleared so that only the minute is compared.
    tm.tm_sec = 0;
    if (std::mktime(&tm) == static_cast<std::time_t>(-1))
        return false;
    return tm.tm_year == t.year - 1900 && tm.tm_mon == t.month - 1 && tm.tm_mday == t.day && tm.tm_hour == t.hour
        && tm.tm_min == t.minute;
}

std::optional<LocalDateTime> localTimeAfter(const LocalDateTime& from, std::int64_t after)
{
    auto start = toEpoch(from);
    if (!start)
        return std::nullopt;
    const std::time_t then = static_cast<std::time_t>(*start + after);
    std::tm tm {};
    if (!::localtime_r(&then, &tm))
        return std::nullopt;
    // Fields go back to a one-based month and a full year; tm_wday gives the weekday, 0 for
    // Sunday.
    return LocalDateTime { tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday };
}

} // namespace vz::schedule

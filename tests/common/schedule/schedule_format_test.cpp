/*
 * Checks the text forms a schedule entry takes in its stored values, and how those texts are read
 * back. The flags text has thirteen characters: the active flag, eight day flags, then hour and
 * minute as two digits each. The once text also has thirteen: its flag, then day, month,
 * four-digit year, hour and minute. The reading tests feed short, empty and malformed strings to
 * show that each field is taken from a fixed position. A missing character there gives false or 0.
 */
#include "common/schedule/schedule_format.h"

#include <gtest/gtest.h>

namespace vz::schedule {

namespace {

// Builds an active entry with only day flag 2 set, at 09:30. Its flags text is "1001000000930":
// the active '1', then "00100000", then "09" and "30".
ScheduleEntry mondayAt0930()
{
    ScheduleEntry e;
    e.active = true;
    e.dayFlags[2] = true;
    e.hour = 9;
    e.minute = 30;
    return e;
}

} // namespace

// Each name is its prefix followed by the index in plain decimal, with no padding.
TEST(ScheduleFormat, ValueNamesCarryTheIndex)
{
    EXPECT_EQ(pathValueName(0), "path0");
    EXPECT_EQ(flagsValueName(9), "flags9");
    EXPECT_EQ(onceValueName(4), "once4");
}

TEST(ScheduleFormat, FlagsAreWrittenAsActiveNineFlagsHourMinute)
{
    ScheduleEntry none;
    // A default entry is inactive with no days, and hour and minute are still padded to two digits
    // each, so the text is all zeros.
    EXPECT_EQ(flagsText(none), "0000000000000");
    EXPECT_EQ(flagsText(mondayAt0930()), "1001000000930");
    ScheduleEntry everyDay = mondayAt0930();
    everyDay.dayFlags.fill(true);
    everyDay.hour = 23;
    everyDay.minute = 5;
    // With all eight day flags set, the text holds nine '1's in a row, the active flag first,
    // followed by "23" and "05".
    EXPECT_EQ(flagsText(everyDay), "1111111112305");
}

TEST(ScheduleFormat, FlagsAreReadCharacterByCharacter)
{
    struct Case {
        const char* text;
        bool active;
        const char* days; // day flags 0 to 7 as "0"/"1"
        int hour;
        int minute;
    } cases[] = {
        { "1001000000930", true, "00100000", 9, 30 },   // Monday 09:30
        { "00000000000", false, "00000000", 0, 0 },     // the default: minute characters missing
        { "1001", true, "00100000", 0, 0 },             // short: missing flags clear, numbers 0
        { "", false, "00000000", 0, 0 },
        { "2x1Y11111 7-3", false, "01011111", 7, -3 },  // only "1" sets a flag; atoi-like numbers
        { "1000000001", true, "00000000", 1, 0 },       // one hour character only
        { "10000000012a4", true, "00000000", 12, 0 },   // the minute stops at the first non-digit
        { "1000000002359trailing", true, "00000000", 23, 59 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScheduleEntry e;
        e.dayFlags.fill(true); // every field is overwritten
        e.hour = e.minute = 77;
        // Worked trace of "2x1Y11111 7-3": '2' is not '1', so active is false. Positions 1 to 8
        // give days "01011111". Positions 9 and 10 (" 7") give hour 7, and positions 11 and 12
        // ("-3") give minute -3.
        readFlags(e, c.text);
        EXPECT_EQ(e.active, c.active);
        // The expected day string has eight characters, one per element of dayFlags.
        for (std::size_t i = 0; i < e.dayFlags.size(); ++i)
            EXPECT_EQ(e.dayFlags[i], c.days[i] == '1') << "day flag " << i;
        EXPECT_EQ(e.hour, c.hour);
        EXPECT_EQ(e.minute, c.minute);
    }
}

TEST(ScheduleFormat, OnceFieldsRoundTripAndReadByPosition)
{
    ScheduleEntry e;
    e.once = true;
    e.onceDay = 5;
    e.onceMonth = 3;
    e.onceYear = 2026;
    e.onceHour = 7;
    e.onceMinute = 45;
    // Worked layout: '1', then "05" for the day, "03" for the month, "2026" for the year, "07" for
    // the hour and "45" for the minute.
    EXPECT_EQ(onceText(e), "1050320260745");
    EXPECT_EQ(onceText(ScheduleEntry {}), "0000000000000");

    struct Case {
        const char* text;
        bool once;
        int day, month, year, hour, minute;
    } cases[] = {
        { "1050320260745", true, 5, 3, 2026, 7, 45 },
        { "0311220991200", false, 31, 12, 2099, 12, 0 },
        { "3050320260745", true, 5, 3, 2026, 7, 45 },  // only the lowest bit of the flag counts
        { "a0503", true, 5, 3, 0, 0, 0 },              // 'a' is odd; missing characters give 0
        { "", false, 0, 0, 0, 0, 0 },                   // no value: no date
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScheduleEntry read;
        // Every case starts from a default entry, so a field the text does not reach must still
        // read as 0 or false.
        readOnce(read, c.text);
        EXPECT_EQ(read.once, c.once);
        EXPECT_EQ(read.onceDay, c.day);
        EXPECT_EQ(read.onceMonth, c.month);
        EXPECT_EQ(read.onceYear, c.year);
        EXPECT_EQ(read.onceHour, c.hour);
        EXPECT_EQ(read.onceMinute, c.minute);
    }
    ScheduleEntry back;
    // Reading the written text back into a default entry must give e exactly. This also needs
    // readOnce to leave the entry's other fields at their defaults.
    readOnce(back, onceText(e));
    EXPECT_EQ(back, e);
}

} // namespace vz::schedule

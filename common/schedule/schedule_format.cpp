/*
 * Turns one schedule entry into the fixed-position texts stored for it and back. Writing zero-pads
 * every number, and reading picks characters by position through decimalAt, so any text, however
 * short, fills every field.
 */
#include "common/schedule/schedule_format.h"

#include "common/text.h"

namespace vz::schedule {

std::string pathValueName(int index)
{
    return text::format("path%d", index);
}

std::string flagsValueName(int index)
{
    return text::format("flags%d", index);
}

std::string onceValueName(int index)
{
    return text::format("once%d", index);
}

std::string flagsText(const ScheduleEntry& entry)
{
    // Character 0 is the active flag, followed by one character for each of day flags 0 through 7.
    std::string flags(1, entry.active ? '1' : '0');
    for (bool day : entry.dayFlags)
        flags += day ? '1' : '0';
    // Active, with only day flag 1 and 05:12, gives "1010000000512", with the hour at 9-10 and the
    // minute at 11-12.
    return text::format("%s%02d%02d", flags.c_str(), entry.hour, entry.minute);
}

void readFlags(ScheduleEntry& entry, std::string_view text)
{
    auto isSet = [&](std::size_t pos) { return pos < text.size() && text[pos] == '1'; };
    entry.active = isSet(0);
    for (std::size_t i = 0; i < entry.dayFlags.size(); ++i)
        entry.dayFlags[i] = isSet(i + 1);
    entry.hour = decimalAt(text, 9, 2);
    entry.minute = decimalAt(text, 11, 2);
}

std::string onceText(const ScheduleEntry& entry)
{
    return text::format("%01d%02d%02d%04d%02d%02d", entry.once ? 1 : 0, entry.onceDay, entry.onceMonth,
        entry.onceYear, entry.onceHour, entry.onceMinute);
}

void readOnce(ScheduleEntry& entry, std::string_view text)
{
    if (text.empty()) {
        entry.onceYear = 0;
        return;
    }
    // A "1" has the bit set and a "0" has it clear.
    entry.once = (static_cast<unsigned char>(text[0]) & 1) != 0;
    entry.onceDay = decimalAt(text, 1, 2);
    entry.onceMonth = decimalAt(text, 3, 2);
    entry.onceYear = decimalAt(text, 5, 4);
    entry.onceHour = decimalAt(text, 9, 2);
    entry.onceMinute = decimalAt(text, 11, 2);
}

int decimalAt(std::string_view text, std::size_t pos, std::size_t length)
{
    // A position past the end reads as 0; the 11-character default's minute at position 11 does
    // too.
    if (pos >= text.size())
        return 0;
    // substr shortens the field at the end of the text, so a partial number is read from what is
    // there.
    std::string_view digits = text.substr(pos, length);
    std::size_t i = 0;
    while (i < digits.size() && (digits[i] == ' ' || digits[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        negative = digits[i++] == '-';
    int value = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
        value = value * 10 + (digits[i] - '0');
    return negative ? -value : value;
}

} // namespace vz::schedule

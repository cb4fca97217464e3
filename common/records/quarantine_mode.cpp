/*
 * Writes a quarantined file's access mode as the text of a small side file and turns that text
 * back into a mode.
 */
#include "common/records/quarantine_mode.h"

namespace vz::records {

std::string quarantineModeFileName(std::string_view quarantineFileName)
{
    return std::string(quarantineFileName) + ".mode";
}

std::string quarantineModeText(unsigned mode)
{
    std::string text = "0000\n";
    // Fills the digits from the right, three bits each, so 04755 gives "4755\n". Bits above the
    // fourth digit are dropped.
    for (int i = 3; i >= 0; --i, mode >>= 3)
        text[std::size_t(i)] = char('0' + (mode & 7));
    return text;
}

unsigned restoredMode(std::optional<std::string_view> modeFileText)
{
    if (!modeFileText)
        return UnknownQuarantineMode;
    std::string_view text = *modeFileText;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() < 3 || text.size() > 4)
        return UnknownQuarantineMode;
    unsigned mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7')
            return UnknownQuarantineMode;
        mode = mode * 8 + unsigned(c - '0');
    }
    // Only the permission bits are kept, so "4755" gives 0755. Text such as "75" or "07555" gets
    // 0600.
    return mode & 0777;
}

} // namespace vz::records

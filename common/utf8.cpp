/*
 * Decodes one UTF-8 sequence, checking its lead byte, length, continuation bytes and final value.
 */
#include "common/utf8.h"

namespace vz::utf8 {

std::size_t decodeAt(std::string_view s, std::size_t pos, std::uint32_t& cp)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // pos must be inside the text; only the bytes after it are range-checked.
    unsigned char b = byte(pos);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        // For C3 A9, cp starts at 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9, at least min 0x80, so
        // 2 is returned.
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // min rejects overlong forms such as C0 80 for U+0000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace vz::utf8

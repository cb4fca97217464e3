#include "vodazedad/records/html_text.h"

#include "common/utf8.h"

#include <cstdint>

namespace vz::records {

std::string htmlText(std::string_view text)
{
    constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        std::size_t len = utf8::decodeAt(text, pos, cp);
        if (len == 0) {
            out += ReplacementCharacter;
            ++pos;
            continue;
        }
        // Control characters (a file name may hold any byte but "/") would move the
        // terminal's cursor or the line in a viewer of the file: each shows as its
        // picture (U+2400 + code, U+2421 for DEL); the C1 ones, which have none, as the
        // replacement character.
        if (cp < 0x20 || cp == 0x7F) {
            // U+2400..U+2421 in UTF-8: E2 90 80..A1.
            const std::uint32_t picture = cp == 0x7F ? 0x21 : cp;
            out += "\xE2\x90";
            out += static_cast<char>(0x80 + picture);
            pos += len;
            continue;
        }
        if (cp >= 0x80 && cp <= 0x9F) {
            out += ReplacementCharacter;
            pos += len;
            continue;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.append(text.substr(pos, len)); break;
        }
        pos += len;
    }
    return out;
}

} // namespace vz::records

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

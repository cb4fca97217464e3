/*
 * Turns any bytes into visible text. Both functions walk the input with utf8::decodeAt and copy
 * printable characters as they are. They escape backslashes, tab and line controls, other control
 * characters, direction and line-separator characters, and bytes that do not decode. printableText
 * uses one notation for plain text and jsonString another for a quoted JSON string.
 */
#include "common/printable_text.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstdio>

namespace vz {

namespace {

// Characters that move or end lines or change the direction of what follows.
bool isLayoutControl(std::uint32_t cp)
{
    return cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E
        || cp == 0x200F || cp == 0x061C;
}

bool isControl(std::uint32_t cp)
{
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

std::string hex(const char* form, unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, form, value);
    return buf;
}

} // namespace

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        std::size_t len = utf8::decodeAt(text, pos, cp);
        // A length of 0 means the byte at pos starts no valid sequence. Only that one byte is
        // escaped and skipped, and decoding resumes at the next byte.
        if (len == 0) {
            out += hex("\\x%02x", static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (isControl(cp)) {
            // A C1 control decodes from two bytes, so U+0085 is written as "\xc2\x85": the stored
            // bytes, not the code point.
            for (std::size_t i = 0; i < len; ++i)
                out += hex("\\x%02x", static_cast<unsigned char>(text[pos + i]));
        } else if (isLayoutControl(cp)) {
            out += hex("\\u%04x", cp);
        } else {
            out.append(text.substr(pos, len));
        }
        pos += len;
    }
    return out;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        std::size_t len = utf8::decodeAt(text, pos, cp);
        if (len == 0) {
            out += hex("\\udc%02x", static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (isControl(cp) || isLayoutControl(cp))
                out += hex("\\u%04x", cp);
            else
                out.append(text.substr(pos, len));
        }
        pos += len;
    }
    return out + "\"";
}

} // namespace vz

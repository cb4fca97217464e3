/*
 * Turns the first HeaderBytes of a definitions file into a DefinitionsHeader:
 * readDefinitionsHeader reads them and parseDefinitionsHeader checks and decodes them.
 */
#include "common/engine/definitions_header.h"

#include "common/files.h"

namespace vz::engine {

namespace {

constexpr std::string_view Magic { "VZVDF\r\n\x1a", 8 };
constexpr std::size_t HeaderBytes = 48;

// Little-endian: bytes 0x34 0x12 at width 2 give 0x1234. The caller keeps at + width within the
// bytes.
std::uint32_t le(std::string_view bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

Result<DefinitionsHeader> parseDefinitionsHeader(std::string_view bytes)
{
    // The size test comes first, so no later read leaves the 48 bytes.
    if (bytes.size() < HeaderBytes || bytes.substr(0, Magic.size()) != Magic || le(bytes, 8, 2) != 1)
        return Error::withText("definitions", "not a definitions file of format 1");
    DefinitionsHeader header;
    header.year = static_cast<int>(le(bytes, 16, 2));
    header.month = static_cast<int>(le(bytes, 18, 1));
    header.day = static_cast<int>(le(bytes, 19, 1));
    header.signatures = le(bytes, 24, 4);
    return header;
}

Result<DefinitionsHeader> readDefinitionsHeader(std::string_view path)
{
    auto bytes = files::readFileStart(path, HeaderBytes);
    if (!bytes)
        return bytes.error();
    auto header = parseDefinitionsHeader(*bytes);
    // Read errors pass through as they are; a parse error is replaced by one naming the path.
    if (!header)
        return Error::withText("definitions", std::string(path) + " is not a definitions file of format 1");
    return header;
}

} // namespace vz::engine

/*
 * Writes and reads the definitions file laid out in the header. serializeDefinitions writes the
 * fixed 48-byte header with zero placeholders, then appends each section and back-patches its
 * size, and last fills in the total size, the body CRC and the header CRC. Reading runs the other
 * way. checkHeader checks the magic, the header CRC, the major format and the header size.
 * parseDefinitionsInPlace then checks the exact length and the body CRC and walks the sections,
 * keeping only database sections with accepted names. parseDefinitions copies the viewed bytes
 * into owned strings. All integers pass through little-endian helpers, so the layout does not
 * depend on host byte order.
 */
#include "outside/savapi/definitions_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vz::savapi {

namespace {

// The explicit length of 8 makes the view span exactly the eight magic bytes at offsets 0..7, the
// same span that checkHeader compares.
constexpr std::string_view Magic { "VZVDF\r\n\x1a", 8 };

// The parsers a definitions file may feed: the plain database types libclamav loads,
// and whole signed containers, which libclamav checks at every load (a .cvd by its
// digital signature, a .cld by the signed list of its files).
// Plain bytecode (.cbc) stays out: the definitions file carries no signature of its own,
// so bytecode in it could be anyone's code; bytecode comes only inside a container.
constexpr std::array<std::string_view, 25> AcceptedExtensions {
    ".ndb", ".hdb", ".hsb", ".ldb", ".mdb", ".msb", ".cdb", ".idb", ".imp", ".fp", ".sfp",
    ".ign", ".ign2", ".ftm", ".pdb", ".gdb", ".wdb", ".crb", ".pwdb", ".cfg", ".yar", ".yara",
    ".cat", ".cvd", ".cld",
};

// The types whose every line is one signature with a detection name.
constexpr std::array<std::string_view, 9> NamedExtensions { ".ndb", ".hdb", ".hsb", ".ldb", ".mdb", ".msb", ".cdb", ".idb", ".imp" };

// Appends v low byte first, so 0x0102 is written as 02 01.
void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

// Appends four bytes, least significant first; for example 48 is written as 30 00 00 00.
void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Appends eight bytes least significant first; used only for the total file size at offset 32.
void put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads width bytes starting at at as little-endian. It walks from the highest byte down and
// shifts each one in at the low end, so bytes 30 00 at width 2 give 48. There is no bounds check:
// callers must first make sure at + width lies within bytes.
std::uint64_t get(std::string_view bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// Overwrites four bytes that already exist, to patch a placeholder once later content is known; at
// + 4 must not exceed out.size().
void set32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Gives the failure status and reason with default definitions, which callers must not use.
ParseResult fail(ParseStatus status, std::string problem)
{
    ParseResult result;
    result.status = status;
    result.problem = std::move(problem);
    return result;
}

// The size test comes first, so substr never gets a start position past the end.
bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// Sums the per-section counts. serializeDefinitions writes this value at offset 24, and
// parseDefinitionsInPlace compares it against the sum it reads back.
std::uint32_t Definitions::signatures() const
{
    std::uint32_t total = 0;
    for (const auto& section : sections)
        total += section.signatures;
    return total;
}

std::uint32_t crc32(std::string_view bytes)
{
    // Starts from zlib's initial CRC and continues the running value over each piece, so the
    // result equals one crc32 call over the whole view.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    while (!bytes.empty()) {
        // 2^30 bytes per call always fits in zlib's uInt length parameter.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
        bytes.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

bool isAcceptedDatabaseName(std::string_view name)
{
    // Rejects an empty name, one over 64 characters, or one with a leading dot. The character loop
    // below then allows only letters, digits, '_', '-' and '.', so no path separator can get
    // through.
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!plain)
            return false;
    }
    for (auto extension : AcceptedExtensions) {
        // The strict size test requires a base name before the extension: "a.ndb" passes. A name
        // carrying only an extension fails here as well as at the leading-dot test.
        if (name.size() > extension.size() && endsWith(name, extension))
            return true;
    }
    return false;
}

// Matches the suffix alone, with no character checks; sections reach callers only after
// isAcceptedDatabaseName has passed.
bool declaresDetectionNames(std::string_view databaseName)
{
    for (auto extension : NamedExtensions) {
        if (endsWith(databaseName, extension))
            return true;
    }
    return false;
}

// Splits data at '\n', drops one trailing '\r', and skips empty lines and '#' lines. It hands each
// a view into data, which is valid only while data lives.
void forEachSignatureName(std::string_view databaseName, std::string_view data, const std::function<void(std::string_view)>& each)
{
    if (!declaresDetectionNames(databaseName))
        return;
    // Hash databases carry the name in the third field; the others in the first.
    const bool hashType = endsWith(databaseName, ".hdb") || endsWith(databaseName, ".hsb") || endsWith(databaseName, ".mdb") || endsWith(databaseName, ".msb") || endsWith(databaseName, ".imp");
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(start, end - start);
        // On a last line with no newline, end is data.size(), so start moves past the end and the
        // loop stops.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::string_view field = line;
        if (hashType) {
            // Skips two fields. If a colon is missing, field becomes empty and the line yields no
            // name.
            for (int skip = 0; skip < 2; ++skip) {
                const auto colon = field.find(':');
                field = colon == std::string_view::npos ? std::string_view {} : field.substr(colon + 1);
            }
        }
        // Cuts at the first ':' or ';'. An .ndb line "Sig.A:0:*:abcd" gives "Sig.A" and an .ldb
        // line "Sig.B;..." gives "Sig.B"; with neither character the whole field is kept.
        field = field.substr(0, field.find_first_of(":;"));
        if (!field.empty())
            each(field);
    }
}

// Copies each view into an owned string, so the result outlives data.
std::vector<std::string> signatureNames(std::string_view databaseName, std::string_view data)
{
    std::vector<std::string> names;
    forEachSignatureName(databaseName, data, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::string serializeDefinitions(const Definitions& definitions)
{
    std::string out;
    out.append(Magic);
    put16(out, FormatMajor);
    put16(out, definitions.formatMinor);
    put32(out, HeaderSize);
    put16(out, definitions.year);
    out.push_back(static_cast<char>(definitions.month));
    out.push_back(static_cast<char>(definitions.day));
    for (auto v : definitions.version)
        out.push_back(static_cast<char>(v));
    put32(out, definitions.signatures());
    put32(out, static_cast<std::uint32_t>(definitions.sections.size()));
    // Zero placeholders keep the offsets fixed: total size at 32, body CRC at 40, header CRC at
    // 44.
    put64(out, 0); // total size, set below
    put32(out, 0); // body checksum, set below
    put32(out, 0); // header checksum, set below

    for (const auto& section : definitions.sections) {
        // Remembers where the section starts, so its size can be patched in once all its bytes are
        // appended.
        const std::size_t at = out.size();
        put32(out, 0);
        put16(out, section.type);
        put16(out, section.repairable ? SectionFlagRepairable : 0);
        put32(out, section.signatures);
        put16(out, static_cast<std::uint16_t>(section.name.size()));
        out.push_back(static_cast<char>(section.repairMethod));
        // Offset 15 of the section header, always written as zero.
        out.push_back(0);
        put16(out, static_cast<std::uint16_t>(section.beginMarker.size()));
        put16(out, static_cast<std::uint16_t>(section.endMarker.size()));
        put32(out, static_cast<std::uint32_t>(section.data.size()));
        out += section.name;
        out += section.beginMarker;
        out += section.endMarker;
        out += section.data;
        // The size counts the section's own 24 header bytes. Name "a.ndb" (5 bytes), no markers
        // and 100 data bytes give 24 + 5 + 100 = 129.
        set32(out, at, static_cast<std::uint32_t>(out.size() - at));
    }

    const std::uint64_t total = out.size();
    for (int i = 0; i < 8; ++i)
        out[32 + static_cast<std::size_t>(i)] = static_cast<char>((total >> (8 * i)) & 0xff);
    // The body CRC, over everything from offset 48, must be set before the header CRC. The header
    // CRC covers bytes 0..43, including this field at 40..43; in the other order, checkHeader
    // would report a header checksum mismatch.
    set32(out, 40, crc32(std::string_view(out).substr(HeaderSize)));
    set32(out, 44, crc32(std::string_view(out).substr(0, 44)));
    return out;
}

namespace {

InPlaceParseResult failInPlace(ParseStatus status, std::string problem)
{
    InPlaceParseResult result;
    result.status = status;
    result.problem = std::move(problem);
    return result;
}

// Sets total only after the magic, header CRC and format major pass, so a caller sees it even when
// the header-size test then fails.
ParseResult checkHeader(std::string_view bytes, std::uint64_t& total)
{
    // A file shorter than its header is one whose writer has not finished yet, unless
    // what is there already is not a definitions file.
    if (bytes.size() < HeaderSize) {
        // Compares only the bytes present against the same prefix of the magic. Five bytes "VZVDF"
        // give Incomplete, while three bytes that differ from the magic give Corrupt.
        if (bytes.substr(0, std::min(bytes.size(), Magic.size())) != Magic.substr(0, std::min(bytes.size(), Magic.size())))
            return fail(ParseStatus::Corrupt, "not a definitions file");
        return fail(ParseStatus::Incomplete, "shorter than its header");
    }
    if (bytes.substr(0, Magic.size()) != Magic)
        return fail(ParseStatus::Corrupt, "not a definitions file");
    // The CRC is checked before the format field, so a damaged header is reported as a checksum
    // mismatch rather than as an unsupported format.
    if (get(bytes, 44, 4) != crc32(bytes.substr(0, 44)))
        return fail(ParseStatus::Corrupt, "header checksum mismatch");
    if (get(bytes, 8, 2) != FormatMajor)
        return fail(ParseStatus::Corrupt, "unsupported format " + std::to_string(get(bytes, 8, 2)));
    const std::uint64_t headerSize = get(bytes, 12, 4);
    total = get(bytes, 32, 8);
    // A header size above 48 lets a newer minor lengthen the header. The body CRC still starts at
    // offset 48, so those extra bytes are covered too.
    if (headerSize < HeaderSize || headerSize > total)
        return fail(ParseStatus::Corrupt, "bad header size");
    ParseResult ok;
    ok.status = ParseStatus::Ok;
    return ok;
}

} // namespace

ParseStatus checkDefinitionsHeader(std::string_view bytes, std::uint64_t& declaredSize)
{
    // Keeps only the status and drops the reason; declaredSize is as checkHeader left it.
    return checkHeader(bytes, declaredSize).status;
}

InPlaceParseResult parseDefinitionsInPlace(std::string_view bytes)
{
    std::uint64_t total = 0;
    if (ParseResult header = checkHeader(bytes, total); header.status != ParseStatus::Ok)
        return failInPlace(header.status, std::move(header.problem));
    const std::uint64_t headerSize = get(bytes, 12, 4);
    // Fewer bytes than declared means a writer may still be appending; more bytes can never become
    // valid, so that case is Corrupt.
    if (bytes.size() < total)
        return failInPlace(ParseStatus::Incomplete, "shorter than its header says");
    if (bytes.size() > total)
        return failInPlace(ParseStatus::Corrupt, "longer than its header says");
    if (get(bytes, 40, 4) != crc32(bytes.substr(HeaderSize)))
        return failInPlace(ParseStatus::Corrupt, "checksum mismatch");

    InPlaceParseResult result;
    Definitions& d = result.definitions;
    d.formatMinor = static_cast<std::uint16_t>(get(bytes, 10, 2));
    d.year = static_cast<std::uint16_t>(get(bytes, 16, 2));
    d.month = static_cast<std::uint8_t>(bytes[18]);
    d.day = static_cast<std::uint8_t>(bytes[19]);
    for (std::size_t i = 0; i < 4; ++i)
        d.version[i] = static_cast<std::uint8_t>(bytes[20 + i]);
    // Compared at the end against the sum over every section, including sections of types that are
    // skipped.
    const std::uint64_t declaredSignatures = get(bytes, 24, 4);
    const std::uint64_t sectionCount = get(bytes, 28, 4);

    // Sections start right after the declared header, so extra header fields from a newer minor
    // are passed over.
    std::size_t at = headerSize;
    std::uint64_t signatures = 0;
    for (std::uint64_t n = 0; n < sectionCount; ++n) {
        // total - at cannot underflow, because at never exceeds total: it starts within total and
        // each step adds a size at most total - at.
        if (total - at < SectionHeaderSize)
            return failInPlace(ParseStatus::Corrupt, "section beyond the end");
        const std::uint64_t size = get(bytes, at, 4);
        const std::uint64_t nameLength = get(bytes, at + 12, 2);
        const std::uint64_t beginLength = get(bytes, at + 16, 2);
        const std::uint64_t endLength = get(bytes, at + 18, 2);
        const std::uint64_t dataLength = get(bytes, at + 20, 4);
        // A section must hold its own header, lie within the file and contain its four variable
        // fields. Bytes inside size beyond those fields are allowed and skipped, since at advances
        // by size.
        if (size < SectionHeaderSize || size > total - at
            || SectionHeaderSize + nameLength + beginLength + endLength + dataLength > size)
            return failInPlace(ParseStatus::Corrupt, "bad section size");
        const std::uint16_t type = static_cast<std::uint16_t>(get(bytes, at + 4, 2));
        const std::uint32_t sectionSignatures = static_cast<std::uint32_t>(get(bytes, at + 8, 4));
        signatures += sectionSignatures;
        // Sections of a newer type are skipped: a newer build may add them.
        if (type == SectionTypeDatabase) {
            DefinitionsSection section;
            section.type = type;
            section.repairable = (get(bytes, at + 6, 2) & SectionFlagRepairable) != 0;
            section.signatures = sectionSignatures;
            std::size_t p = at + SectionHeaderSize;
            section.name = std::string(bytes.substr(p, nameLength));
            p += nameLength;
            section.repairMethod = static_cast<RepairMethod>(static_cast<std::uint8_t>(bytes[at + 14]));
            section.beginMarker = std::string(bytes.substr(p, beginLength));
            p += beginLength;
            section.endMarker = std::string(bytes.substr(p, endLength));
            p += endLength;
            const std::string_view data = bytes.substr(p, dataLength);
            if (!isAcceptedDatabaseName(section.name))
                return failInPlace(ParseStatus::Corrupt, "bad database name");
            // A strip repair needs both markers to find the block; other methods pass without
            // them.
            if (section.repairMethod == RepairMethod::StripAppendedBlock && (section.beginMarker.empty() || section.endMarker.empty()))
                return failInPlace(ParseStatus::Corrupt, "repair markers missing");
            d.sections.push_back(std::move(section));
            // sectionData grows in step with d.sections, so index i of one matches index i of the
            // other; parseDefinitions relies on this.
            result.sectionData.push_back(data);
        }
        at += size;
    }
    // The sections must end exactly at the declared size, with no gap.
    if (at != total)
        return failInPlace(ParseStatus::Corrupt, "bytes after the last section");
    if (signatures != declaredSignatures)
        return failInPlace(ParseStatus::Corrupt, "signature count mismatch");
    result.status = ParseStatus::Ok;
    return result;
}

// On failure, definitions stay default and only the status and reason are set.
ParseResult parseDefinitions(std::string_view bytes)
{
    InPlaceParseResult inPlace = parseDefinitionsInPlace(bytes);
    ParseResult result;
    result.status = inPlace.status;
    result.problem = std::move(inPlace.problem);
    if (result.status != ParseStatus::Ok)
        return result;
    result.definitions = std::move(inPlace.definitions);
    // Uses the parallel sectionData index to give each kept section its own copy of its bytes.
    for (std::size_t i = 0; i < result.definitions.sections.size(); ++i)
        result.definitions.sections[i].data = std::string(inPlace.sectionData[i]);
    return result;
}

} // namespace vz::savapi

#pragma once

#include "common/engine/engine_records.h"
#include "common/result.h"

#include <cstdint>
#include <string>
#include <string_view>

// What the header of a definitions file (ANTIVIR.VDF) says of it, read without loading
// it: the update compares a candidate with the installed file by these before anything
// is replaced. The header is the file's first 48 bytes, little-endian: magic
// "VZVDF\r\n\x1a", format major (2 bytes, 1), minor (2), header size (4), year (2),
// month (1), day (1), version (4), signatures of all sections (4), ...
namespace vz::engine {

inline constexpr const char* DefinitionsFileName = "ANTIVIR.VDF";

struct DefinitionsHeader {
    int year = 0;
    int month = 0;
    int day = 0;
    std::uint32_t signatures = 0;

    // yyyymmdd, for comparing dates.
    int dateNumber() const { return year * 10000 + month * 100 + day; }
    // No more than the built-in test signatures: protects against nothing real.
    bool testOnly() const { return signatures <= TestSignatureCount; }
};

// Reads the header of the file; a file too short or without the magic and format 1 is
// an error that says so.
Result<DefinitionsHeader> readDefinitionsHeader(std::string_view path);
// The same from the first bytes of a file.
Result<DefinitionsHeader> parseDefinitionsHeader(std::string_view bytes);

} // namespace vz::engine

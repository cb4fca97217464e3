/*
 * Picks the signature databases out of a folder listing by extension and folds each one's name,
 * size and modification time into a single FNV-1a stamp, in name order. Two readings of an
 * unchanged folder give the same stamp, while an added, removed, resized or touched database
 * changes it.
 */
#include "common/schedule/database_folder.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vz::schedule {

namespace {

constexpr std::string_view DatabaseExtensions[] {
    ".cvd", ".cld", ".cud", ".ndb", ".hdb", ".hsb", ".ldb", ".mdb", ".msb", ".cdb", ".idb", ".imp", ".fp", ".sfp",
    ".ign", ".ign2", ".ftm", ".pdb", ".gdb", ".wdb", ".crb", ".pwdb", ".cfg", ".yar", ".yara", ".cat",
};

// FNV-1a, 64 bits: a stamp, not a protection (the folder's owner is trusted).
void fold(std::uint64_t& hash, std::string_view bytes)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
}

} // namespace

bool isSignatureDatabaseName(std::string_view name)
{
    // Hidden names are never databases, whatever their extension.
    if (name.starts_with("."))
        return false;
    return std::any_of(std::begin(DatabaseExtensions), std::end(DatabaseExtensions),
        [&](std::string_view extension) { return name.size() > extension.size() && text::endsWithIgnoreCase(name, extension); });
}

Result<DatabaseFolder> readDatabaseFolder(std::string_view folder)
{
    auto entries = files::listDirectory(folder);
    if (!entries)
        return entries.error();
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
        if (isSignatureDatabaseName(entry.name))
            names.push_back(entry.name);
    }
    // Sorting makes the stamp independent of the order in which the listing returns the names.
    std::sort(names.begin(), names.end());
    DatabaseFolder result;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::string& name : names) {
        auto status = files::status(paths::join(folder, name));
        // A database that vanished between the listing and now is simply not there.
        if (!status || status->kind != files::FileKind::Regular)
            continue;
        ++result.databases;
        fold(hash, name);
        // The newlines separate name, size and time in the folded bytes.
        fold(hash, "\n" + std::to_string(status->size) + "\n" + std::to_string(status->modifiedNanoseconds) + "\n");
    }
    char digits[17];
    // Zero-padded to 16 digits plus the terminator; a folder without databases gets the unchanged
    // starting value in hex.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    result.stamp = digits;
    return result;
}

} // namespace vz::schedule

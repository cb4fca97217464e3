#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::update {

// One file of the update list: its name in the installation folder and its digest as
// listed (32 lower-case hexadecimal digits when the list is right).
struct ListedFile {
    std::string name;
    std::string digest;                // "MD5="
    std::string sha256;                // "SHA256=": 64 lower-case hexadecimal digits; empty when not listed
    std::optional<std::uint64_t> size; // "SIZE=": bytes; nothing when not listed or not a number
};

struct UpdateList {
    std::vector<ListedFile> files;
    // The first name that would leave the Update folder ("a/b", "..", ...); empty when
    // every name is a plain file name. A list naming one is not used at all.
    std::string refusedName;
};

// The lines of "update.ini": each trimmed; a line holding "FILE=" names the current
// file (the rest of the line after it), else a line holding "MD5=" gives the current
// file's digest (the rest after it), "SHA256=" its SHA-256 and "SIZE=" its size in
// bytes. Other lines, and a digest before any file, are ignored.
UpdateList parseUpdateList(std::string_view listText);

// A name the update may write under Update/ and into the installation folder: not
// empty, not "." or "..", without "/", "\" or control characters.
bool isPlainFileName(std::string_view name);

} // namespace vz::update

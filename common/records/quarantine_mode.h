#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::records {

// The access mode a file had when it was quarantined, kept beside it as
// "Quarantine/AV<n>.QRT.mode" (the quarantine index keeps its four lines). The file
// holds the mode as four octal digits and a line end, e.g. "0755\n".
std::string quarantineModeFileName(std::string_view quarantineFileName);
std::string quarantineModeText(unsigned mode);

// What a restored file gets: only the read, write and run bits of the recorded mode
// (set-user-ID, set-group-ID and sticky are never given back). Without a mode file,
// or with anything in it but three or four octal digits and an optional line end (the
// folder is writable by every administrator: its bytes are outside input), 0600.
inline constexpr unsigned UnknownQuarantineMode = 0600;
unsigned restoredMode(std::optional<std::string_view> modeFileText);

// A mode file is never longer than this; a longer one is not read.
inline constexpr std::size_t MaxModeFileBytes = 16;

} // namespace vz::records

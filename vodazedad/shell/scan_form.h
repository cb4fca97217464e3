#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// "vodazedad --scan PATH...": a folder scan of exactly the named files and folders, in
// the running window when there is one. Only the first argument makes the form, so a
// path can never be taken for one of the other switches (found anywhere in the line).
inline constexpr std::string_view ScanFormSwitch = "--scan";

bool isScanForm(const std::vector<std::string>& arguments);

// Every argument after "--scan" is a path, whatever it holds (blanks, ";", a leading
// "-", bytes that are not UTF-8); one "--" right after the switch is skipped. Relative
// paths are made absolute against `workingFolder` (a leading "./" dropped), so the
// running window scans what the caller meant. `problem` is set (and nothing is
// scanned) when no path is given, a path is empty, or a relative path meets an
// unknown working folder.
struct ScanForm {
    std::vector<std::string> targets;
    std::string problem;
};
ScanForm parseScanForm(const std::vector<std::string>& arguments, std::string_view workingFolder);

// The targets travel to the running window as one data message: the tag, a zero byte,
// then each absolute path followed by a zero byte (a path never holds one). The window
// protocol carries at most 1 MiB of data; a longer list is not encoded.
inline constexpr std::string_view ScanHandOverTag = "scan-paths";
inline constexpr std::size_t MaxScanHandOverBytes = std::size_t(1) << 20;
std::optional<std::vector<std::uint8_t>> encodeScanHandOver(const std::vector<std::string>& targets);
// Nothing for another message, or one with no path, an empty or relative path, or a
// last path without its zero byte: whatever arrives is outside input.
std::optional<std::vector<std::string>> decodeScanHandOver(std::string_view data);

} // namespace vz

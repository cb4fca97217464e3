#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::scan {

// Size limits one scan asks the engine for (the command line's --max-filesize and
// --max-scansize), instead of those of the installation's engine settings. They are
// never stored: the engine starts with settings of its own for that one scan.
struct EngineLimits {
    std::optional<std::uint64_t> maxFileSize;
    std::optional<std::uint64_t> maxScanSize;

    bool empty() const { return !maxFileSize && !maxScanSize; }
    bool operator==(const EngineLimits&) const = default;
};

// The most the engine takes as a limit (4 GiB less one byte); 0 on the command line
// asks for it.
inline constexpr std::uint64_t MostEngineLimit = 0xffffffffull;

// A size as clamscan writes it: bytes, or a number followed by K/k (KiB) or M/m (MiB);
// 0 is the most the engine takes. Nothing for anything else or more than that.
std::optional<std::uint64_t> parseSize(std::string_view text);

// The engine settings text (the installation's QelAv.SCH, possibly empty) with the
// limits after whatever it holds (the engine takes the last value it reads), and the
// verdict cache off for the run.
std::string settingsWithLimits(std::string_view settings, const EngineLimits& limits);

} // namespace vz::scan

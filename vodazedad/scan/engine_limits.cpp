/*
 * Reads clamscan-style size texts and appends one scan's limits to the engine settings text.
 */
#include "vodazedad/scan/engine_limits.h"

#include <charconv>

namespace vz::scan {

std::optional<std::uint64_t> parseSize(std::string_view text)
{
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k': unit = 1024; break;
        case 'M':
        case 'm': unit = 1024 * 1024; break;
        default: break;
        }
        // The suffix is dropped only when it was recognised. So "10M" parses 10 with unit 1048576,
        // giving 10485760, while "10G" fails below on the leftover letter.
        if (unit != 1)
            text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // Zero asks for the most whatever the suffix, so "0K" also gives MostEngineLimit.
    if (value == 0)
        return MostEngineLimit;
    // The check divides before multiplying, so the product cannot overflow: with M the bound is
    // 4095, so "5000M" fails.
    if (value > MostEngineLimit / unit)
        return std::nullopt;
    return value * unit;
}

std::string settingsWithLimits(std::string_view settings, const EngineLimits& limits)
{
    std::string text(settings);
    if (limits.empty())
        return text;
    // The newline keeps the appended lines from joining onto the settings' last line.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // Verdicts found under other limits are kept for those only: the installation's
    // verdict cache (made under its own limits) is neither used nor replaced.
    text += "; this scan's own limits\n[Engine]\nVerdictCache=0\n";
    if (limits.maxFileSize)
        text += "MaxFileSize=" + std::to_string(*limits.maxFileSize) + "\n";
    if (limits.maxScanSize)
        text += "MaxScanSize=" + std::to_string(*limits.maxScanSize) + "\n";
    return text;
}

} // namespace vz::scan

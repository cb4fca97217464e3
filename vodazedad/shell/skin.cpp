/*
 * Reads a skin's settings. chooseSkin lists the sub-folders of Skins/ and picks the folder named
 * by the options. SkinFile::load then parses that folder's Skins.INI, keeping the key and value
 * pairs of its "Default" section in file order for picture and colour lookups. A missing file, key
 * or malformed value falls back to an empty name or to black rather than to an error.
 */
#include "vodazedad/shell/skin.h"

#include "common/files.h"
#include "common/text.h"

#include <algorithm>

namespace vz {

namespace {

// Gives one hexadecimal digit's value, 0 to 15, or -1 for any other character so that the caller
// refuses the whole colour.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips spaces and tabs at both ends and a trailing carriage return, so lines of a file with CRLF
// endings compare like plain ones; a leading carriage return stays.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}


} // namespace

SkinColour parseSkinColour(std::string_view value)
{
    // The cut to seven characters comes before the size check, so a seventh character still
    // refuses the value: "ff00001" and "#ff0000" both give black, while "1A2b3C" gives red 26,
    // green 43 and blue 60.
    value = trimmed(value).substr(0, 7);
    if (value.size() != 6)
        return {};
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        int high = hexDigit(value[2 * i]);
        int low = hexDigit(value[2 * i + 1]);
        if (high < 0 || low < 0)
            return {};
        channels[i] = high * 16 + low;
    }
    return { static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
        static_cast<std::uint8_t>(channels[2]) };
}

PictureFormat formatHint(std::string_view fileName)
{
    // Every name without that match, including one with no extension, is tried as PNG first.
    return text::findIgnoreCase(fileName, ".jpg", 1) != std::string_view::npos ? PictureFormat::Jpeg : PictureFormat::Png;
}

SkinChoice chooseSkin(std::string_view appDir, std::string_view optionsSkin)
{
    SkinChoice out;
    const std::string skins = std::string(appDir) + "Skins/";
    if (auto entries = files::listDirectory(skins)) {
        for (const auto& e : *entries) {
            if (e.kind == files::FileKind::Directory)
                out.skins.push_back(e.name);
        }
    }
    // Sorted, so that the menu keeps its order from one start to the next.
    std::sort(out.skins.begin(), out.skins.end());
    // Because trimming follows the sort, the first eight names in byte order are kept, and
    // capitals sort before small letters.
    if (out.skins.size() > MaxSkins)
        out.skins.resize(MaxSkins);
    for (std::size_t i = 0; i < out.skins.size(); ++i) {
        if (out.skins[i] == optionsSkin) {
            out.current = i;
            out.folder = skins + out.skins[i] + "/";
            return out;
        }
    }
    // When nothing matches, or when Skins/ cannot be listed, the folder is Default/ whether or not
    // it exists, and current stays empty so no menu entry is marked.
    out.folder = skins + "Default/";
    return out;
}

SkinFile SkinFile::load(const std::string& skinFolder)
{
    // A file that cannot be read gives an empty SkinFile, and all of its lookups fall back.
    auto content = files::readFile(skinFolder + "Skins.INI");
    return content ? parse(*content) : SkinFile {};
}

SkinFile SkinFile::parse(std::string_view content)
{
    SkinFile out;
    bool inDefault = false;
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = trimmed(content.substr(0, end));
        content = end == std::string_view::npos ? std::string_view {} : content.substr(end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        // A header without ']' or naming any other section turns collection off until a later
        // header names Default; pairs from several Default sections all add up.
        if (line.front() == '[') {
            auto close = line.find(']');
            inDefault = close != std::string_view::npos && text::equalsIgnoreCase(trimmed(line.substr(1, close - 1)), "Default");
            continue;
        }
        auto eq = line.find('=');
        if (!inDefault || eq == std::string_view::npos)
            continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        // Only a pair of surrounding quotes is removed, so a value that is a lone quote stays as
        // it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        out.m_values.emplace_back(std::string(trimmed(line.substr(0, eq))), std::string(value));
    }
    return out;
}

std::optional<std::string> SkinFile::value(std::string_view key) const
{
    // The first of repeated keys counts, as in a profile file.
    for (const auto& [k, v] : m_values) {
        if (text::equalsIgnoreCase(k, key))
            return v;
    }
    return std::nullopt;
}

std::string SkinFile::picture(std::string_view key) const
{
    auto v = value(key);
    return v ? v->substr(0, 255) : std::string {};
}

SkinColour SkinFile::colour(std::string_view key) const
{
    auto v = value(key);
    return v ? parseSkinColour(*v) : SkinColour {};
}

} // namespace vz

/*
 * Builds the addresses the shell opens and writes the information channel's start values.
 * helpFilePath picks a language's help page or falls back to the English one, and webLink
 * assembles the redirector link with every query value passed through queryEscaped.
 */
#include "vodazedad/shell/program_links.h"

#include "common/settings/settings_names.h"

namespace vz {

namespace {

// Letters, digits and "-._~" stay; every other byte becomes %XX.
std::string queryEscaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned char, so c >> 4 and c & 15 each pick one of the 16 digits even
    // for bytes from 0x80 up; a space (0x20) becomes "%20".
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string helpFilePath(std::string_view appDir, std::string_view languageId,
    const std::function<bool(const std::string&)>& exists)
{
    auto pageOf = [&](std::string_view id) { return std::string(appDir) + "Translation/help/" + std::string(id) + "/index.html"; };
    // Only an id made wholly of letters, digits and "-" is put into the path, so "../x", "a/b" or
    // an empty id go straight to "en-us" without asking the file system.
    const bool plainId = !languageId.empty() && languageId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string_view::npos;
    if (plainId && exists(pageOf(languageId)))
        return pageOf(languageId);
    return pageOf("en-us");
}

std::string webLink(std::string_view target, std::string_view languageId)
{
    std::string lang = queryEscaped(languageId);
    return "https://www.vantrelo.com/redirect/?product=" + std::string(ProductNumber) + "&version="
        + std::string(ProgramVersion) + "&edition=" + std::string(ProgramEdition) + "&syslang=" + lang + "&lang=" + lang
        + "&target=" + queryEscaped(target);
}

Result<void> writeInfoChannelValues(Profile& profile)
{
    // Both values are written even when the first write fails; the first failure is returned, else
    // the result of the second write.
    auto first = profile.writeString(settings::QelInet, settings::InfoChannelId0, "-updates");
    auto second = profile.writeInt(settings::QelInet, settings::InfoChannelUpdatesEnabled, 1);
    if (!first)
        return first;
    return second;
}

} // namespace vz

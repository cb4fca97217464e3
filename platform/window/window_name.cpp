/*
 * Derives where a window's socket lives from its title: the encoded file name, its full path, and
 * whether the title belongs to a root window, which moves it into the runtime folder's "service"
 * subfolder.
 */
#include "platform/window/window_name.h"

#include "common/paths.h"
#include "common/service_command.h"
#include "service/session/agent_names.h"

#include <cstdint>
#include <cstdio>

namespace vz::platform {

namespace {

constexpr std::size_t MaxPlainName = 80;
constexpr std::size_t KeptWhenHashed = 48;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A 64-bit hash over the bytes: each byte is xored in, then the whole is multiplied by a fixed odd
// constant.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

std::string windowSocketName(std::string_view title)
{
    if (title.empty())
        return {};
    std::string lowered;
    std::string name;
    for (char c : title) {
        char l = lower(c);
        lowered += l;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_') {
            name += l;
        } else {
            char hex[4];
            // Non-alphanumeric bytes become three characters, so a space becomes "%20"; hex holds
            // those three plus the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            name += hex;
        }
    }
    // For a title of 81 plain letters the name becomes 48 letters, "~" and 16 hex digits: 65 bytes
    // before ".window".
    if (name.size() > MaxPlainName) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(lowered)));
        name = name.substr(0, KeptWhenHashed) + hash;
    }
    return name + ".window";
}

std::string windowSocketPath(std::string_view folder, std::string_view title)
{
    std::string name = windowSocketName(title);
    return name.empty() ? std::string() : paths::join(folder, name);
}

bool isRootWindow(std::string_view title)
{
    const std::string name = windowSocketName(title);
    // Comparing encoded names means a title differing only in case still counts as a root window.
    return name == windowSocketName(ServiceWindowTitle) || name == windowSocketName(service::AgentWindowTitle);
}

std::string windowFolder(std::string_view runtimeFolder, std::string_view title)
{
    std::string folder(runtimeFolder);
    if (isRootWindow(title))
        folder += "/service";
    return folder;
}

} // namespace vz::platform

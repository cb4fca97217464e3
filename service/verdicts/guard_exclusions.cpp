#include "service/verdicts/guard_exclusions.h"

namespace vz::service {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool GuardExclusions::excluded(std::string_view path, std::string_view processTag, const ExcludedFolders& folders) const
{
    const std::string name = lowerCase(path);
    if (startsWith(name, folders.onDemand) || startsWith(name, folders.installation) || startsWith(name, folders.system))
        return true;
    return lowerCase(processTag).find(kExcludedProcessTag) != std::string::npos;
}

} // namespace vz::service

/*
 * Decides whether an open goes untested: the lowered path is matched against the excluded folder
 * prefixes, or else the opener's executable must be one of the installation folder's files and run
 * by root.
 */
#include "service/verdicts/guard_exclusions.h"

#include <algorithm>

namespace vz::service {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    // An empty prefix matches nothing, so an unset installation folder excludes no path.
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

GuardExclusions::GuardExclusions(const ProcessPrograms& programs, const ProcessUsers& users)
    : m_programs(programs)
    , m_users(users)
{
}

bool GuardExclusions::excluded(std::string_view path, std::int32_t processId, const ExcludedFolders& folders) const
{
    return inExcludedFolder(path, folders) || runsInstallationProgram(processId, folders.programs);
}

bool GuardExclusions::inExcludedFolder(std::string_view path, const ExcludedFolders& folders) const
{
    // Only the path is lowered here; the folders are compared as given.
    const std::string name = lowerCase(path);
    return startsWith(name, folders.installation) || startsWith(name, folders.system);
}

bool GuardExclusions::runsInstallationProgram(std::int32_t processId, const std::string& folder) const
{
    // A process number of 0 or below is an unknown opener.
    if (processId <= 0 || folder.empty())
        return false;
    const std::optional<ProgramFile> program = m_programs.programOf(processId);
    if (!program)
        return false;
    // Matched by device and inode, so a copy of the program elsewhere does not count.
    const std::vector<ProgramFile> installed = m_programs.filesIn(folder);
    if (std::find(installed.begin(), installed.end(), *program) == installed.end())
        return false;
    // Asked last: the process may have ended since; then it is not left alone.
    return m_users.userOf(processId) == std::optional<std::uint32_t>(0);
}

} // namespace vz::service

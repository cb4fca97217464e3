#pragma once

#include "service/session/process_users.h"
#include "service/verdicts/process_programs.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vz::service {

// The folders the guard never tests files of, in lower case, each ending with "/".
struct ExcludedFolders {
    std::string installation;
    std::string system = "/usr/";
    // The installation folder as it is spelt, ending with "/": its programs' opens are
    // not tested. Empty: no process is left alone.
    std::string programs;
};

// Which opens the guard leaves untested: files of the excluded folders, and opens by
// the installation's own programs run by root. Folder names compare without regard
// to case. The folders count as the beginning of the path, never anywhere in it: a
// folder named "usr" elsewhere must not hide its files from the guard. A program is
// one of the installation's by the identity of its executable's file, never by the
// name a process gives itself (any process can take any name); and only as root's,
// since a user can have any program load a library of the user's choice.
class GuardExclusions {
public:
    GuardExclusions(const ProcessPrograms& programs, const ProcessUsers& users);

    // `processId` is the opening process (0 when unknown).
    bool excluded(std::string_view path, std::int32_t processId, const ExcludedFolders& folders) const;
    // The two halves: a file of an excluded folder is left alone whoever opens it; an
    // opener left alone makes no file count as examined for anyone else.
    bool inExcludedFolder(std::string_view path, const ExcludedFolders& folders) const;
    bool runsInstallationProgram(std::int32_t processId, const std::string& folder) const;

private:

    const ProcessPrograms& m_programs;
    const ProcessUsers& m_users;
};

// Lower case of ASCII letters.
std::string lowerCase(std::string_view text);

} // namespace vz::service

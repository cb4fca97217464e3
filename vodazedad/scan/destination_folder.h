#pragma once

#include "common/folder.h"
#include "common/result.h"

#include <string>
#include <string_view>

namespace vz::scan {

// The folder infected files are moved or copied into on the command line's request
// (clamscan's --move and --copy), held open by descriptor. A file keeps its name
// there; a name already taken gets a number: "name.001", "name.002", ... ".999".
class DestinationFolder {
public:
    // The folder at `path` (links on the way followed, as a user who names a link means
    // its target).
    static Result<DestinationFolder> open(const std::string& path);

    // Moves the tested file (the entry `name` of `from`, while it still is `file`)
    // in; answers the path it has there. EntryChanged when the name names another
    // file by now: nothing is moved.
    Result<std::string> moveIn(const files::Folder& from, std::string_view name, const files::HeldFile& file) const;
    // Copies the tested file's content in under `name`; answers the copy's path.
    Result<std::string> copyIn(const files::HeldFile& file, std::string_view name) const;

    const std::string& path() const { return m_path; }

private:
    DestinationFolder(files::Folder folder, std::string path) : m_folder(std::move(folder)), m_path(std::move(path)) {}
    // Tries `put` with the name and then with each numbered one while the name is taken.
    template<typename Put>
    Result<std::string> place(std::string_view name, const Put& put) const;

    files::Folder m_folder;
    std::string m_path;
};

} // namespace vz::scan

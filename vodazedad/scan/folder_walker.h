#pragma once

#include "common/folder.h"
#include "common/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vz::scan {

// Which links met in a walk are followed (the command line's "always"; by default none).
struct FollowedLinks {
    bool files = false;
    bool folders = false;
};

// Whether the walk enters a sub-folder it met, by the file system the sub-folder is on:
// never a pseudo file system (its "files" are the kernel's state, as a whole-system
// scan never walks them either), and no other file system than `stayOnDevice` when
// the walk must stay on one. `fileSystemType` is asked only at a mount point.
bool entersFileSystem(std::uint64_t parentDevice, std::uint64_t device, std::optional<std::uint64_t> stayOnDevice,
    const std::function<std::optional<std::uint64_t>()>& fileSystemType);

// The shape the counting pass and the walk share: the files of a folder first, in the
// order the file system gives them, then each sub-folder the same way, without a
// depth limit. The abort flag is read after every entry; once it is set the walk ends
// at every depth.
//
// Every folder is entered through the descriptor of its parent and never through a
// link, so a folder swapped for a link meanwhile cannot lead the walk out of its
// target; files are handed over with the folder that holds them. Links met in the
// walk (to files and to folders) are not followed unless `links` says so; a folder
// reached through a link is entered once, so a link to a folder above it ends no walk
// in a loop. FIFOs, sockets and devices are not files to scan. Pseudo file systems
// are not entered, and a walk that must stay on one file system does not enter a
// folder of another (a mount point).
class FolderWalker {
public:
    using Exclusion = std::function<bool(const std::string& path, bool isFolder)>;
    FolderWalker(const std::atomic<bool>& abort, std::optional<std::uint64_t> stayOnDevice, Exclusion excluded = {}, FollowedLinks links = {});

    enum class Outcome { Completed, Aborted };

    // A file of `folder`, by its name there and its full path. The folder stays open
    // as long as someone holds it, so the file may be handled after the walk moved on.
    // `throughLink`: the name is a link the walk follows to the file.
    using OnFile = std::function<void(const std::shared_ptr<const files::Folder>& folder, const std::string& name, const std::string& path, bool throughLink)>;
    // A folder that could not be opened or read completely.
    using OnProblem = std::function<void(const std::string& path, const Error& error)>;

    // `path` is the folder's full path without a final separator ("" is the root).
    Outcome walk(std::shared_ptr<const files::Folder> folder, const std::string& path, const OnFile& onFile, const OnProblem& onProblem) const;
    Outcome count(std::shared_ptr<const files::Folder> folder, const std::string& path, long& files) const;

private:
    const std::atomic<bool>& m_abort;
    std::optional<std::uint64_t> m_device;
    Exclusion m_excluded;
    FollowedLinks m_links;
};

} // namespace vz::scan

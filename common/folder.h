#pragma once

#include "common/files.h"
#include "common/result.h"

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Folders and files held open while a scan works on them. Everything a scan does to a
// file (test, repair, move, delete, chmod) goes through the descriptor of the folder
// that was walked and of the file that was tested, never through a path string: a
// folder swapped for a link, or a file swapped for another, meanwhile can then never
// make the scan act outside its target. Declared here in the logic's words; the Linux
// adapter (platform/linux/folder_linux.cpp) defines them.
namespace vz::files {

// Which file an open file or a folder entry is, whatever its name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The errno of a failure because an entry is no longer the file that was tested.
inline constexpr int EntryChanged = ESTALE;

bool isEntryChanged(const Error& error);

// A regular file open for reading, as the walk tested it.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(int descriptor, FileIdentity identity, std::uint64_t size, std::int64_t changedNs = 0, std::uint32_t owner = 0);
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    const FileIdentity& identity() const { return m_identity; }
    std::uint64_t size() const { return m_size; }
    // When the file's content or attributes last changed, in ns (its ctime), as it was
    // when opened: any write moves it.
    std::int64_t changedNs() const { return m_changedNs; }
    // The user the file belonged to when opened.
    std::uint32_t owner() const { return m_owner; }
    // A path naming this open file ("/proc/self/fd/<n>"): how the engine reaches
    // exactly the file that was opened, whatever its name has become.
    std::string shortPath() const;
    // The kernel's name of the open file now (for an unlinked one the last path with
    // " (deleted)" after it): for showing, never for acting on.
    Result<std::string> currentName() const;
    // Owner-only access (0600) on the file itself.
    Result<void> makePrivate() const;
    // Whether only root could change its content now (common/kept_by_root.h): only
    // then may a verdict on it answer for it later while its stamp holds.
    bool keptByRoot() const;

private:
    int m_descriptor = -1;
    FileIdentity m_identity;
    std::uint64_t m_size = 0;
    std::int64_t m_changedNs = 0;
    std::uint32_t m_owner = 0;
};

// A folder open by descriptor.
class Folder {
public:
    // Opens the folder a caller named: links on the way are followed, as a user who
    // names a link means its target.
    static Result<Folder> open(std::string_view path);

    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    FileIdentity identity() const { return m_identity; }
    // The folder's real path, without links (from the open descriptor).
    Result<std::string> realPath() const;

    // The entries without "." and "..", in the order the file system gives them; an
    // error while reading is reported, never a short list passed as complete. Links
    // are reported as links, never followed.
    Result<std::vector<DirectoryEntry>> entries() const;

    // A sub-folder, never through a link (ELOOP or ENOTDIR for one) unless the
    // caller means to follow links (a scan told to follow them).
    Result<Folder> openSubfolder(std::string_view name, FollowLinks follow = FollowLinks::No) const;
    // A regular file of this folder for reading, never through a link unless asked
    // to follow it; a FIFO, device or socket is refused without blocking.
    Result<HeldFile> openFile(std::string_view name, FollowLinks follow = FollowLinks::No) const;
    // The entry as it is now, links not followed unless asked.
    Result<FileStatus> entryStatus(std::string_view name, FollowLinks follow = FollowLinks::No) const;
    // The type statfs answers for the file system this folder is on.
    Result<std::uint64_t> fileSystemType() const;
    Result<FileIdentity> entryIdentity(std::string_view name) const;

    // Removes the entry only while it still is `expected`; else EntryChanged and
    // nothing is removed.
    Result<void> removeFile(std::string_view name, const HeldFile& expected) const;
    // Moves the entry into `to` as `toName`, never replacing, only while it still is
    // `expected`. Across file systems the held file's content is copied (owner-only)
    // and the entry removed only after the copy is complete.
    Result<void> moveFile(std::string_view name, const HeldFile& expected, const Folder& to, std::string_view toName) const;
    // Copies the held file's content into a new file `toName` of this folder, never
    // replacing one (EEXIST); the copy is owner-only while it is filled and then gets
    // the file's access (a copy that is kept beside its file loses set-user-ID and
    // set-group-ID: it is a second program that nobody meant to install). A copy that
    // fails is removed.
    enum class Access { Same, WithoutSetIds };
    Result<void> copyInto(const HeldFile& file, std::string_view toName, Access access = Access::Same) const;
    // Renames an entry inside this folder, never replacing.
    Result<void> renameEntry(std::string_view from, std::string_view to) const;
    // Removes a file entry whatever it is (for the folder's owner's own files).
    Result<void> removeEntry(std::string_view name) const;

    // Creates a new owner-only file with the content, never replacing one (EEXIST). The
    // file appears whole or not at all: it is written under a temporary name of its
    // own (".<name>.part-<pid>") and then linked to its name, so a kill at any moment
    // leaves no empty or cut file under the name.
    Result<void> createFile(std::string_view name, std::string_view content) const;
    // Removes the temporary files createFile left when it was killed: those whose
    // writer (the pid in the name) is gone, and any older than `age` (a live createFile
    // holds its own for a moment only). Answers how many went.
    int removeLeftPartFiles(std::chrono::seconds age) const;
    // Reads a regular file of this folder, at most `limit` bytes (EFBIG beyond).
    Result<std::string> readFile(std::string_view name, std::uint64_t limit) const;

private:
    explicit Folder(int descriptor, FileIdentity identity);
    int m_descriptor = -1;
    FileIdentity m_identity;
};

// A file the user named, opened by following links, with the folder that holds it
// (by its real path) and its name there. The folder's entry is checked to be the
// opened file, so what is acted on later is exactly what was named and tested.
struct NamedFile {
    Folder folder;
    std::string name;
    std::string realPath;
    HeldFile file;
};
Result<NamedFile> openNamedFile(std::string_view path);

// A regular file the user named that no folder entry names (an unnamed temporary
// file such as a copy of standard input): opened by following links, for a test only.
Result<HeldFile> openUnnamedFile(std::string_view path);

// A file another process opened and handed over as a descriptor (the guard's file of
// a request): the held file owns the descriptor from here on; anything but a regular
// file is refused (and closed).
Result<HeldFile> holdDescriptor(int descriptor);

// Where a held file stands now: the folder that holds it, its name there and its real
// path, the entry checked to be that file. ENOENT when no name leads to it any more
// (unlinked, or named only in another mount namespace).
struct FileLocation {
    Folder folder;
    std::string name;
    std::string realPath;
};
Result<FileLocation> locateHeldFile(const HeldFile& file);

} // namespace vz::files

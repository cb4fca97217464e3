/*
 * Identifies a program by its device and inode numbers. programOf stats /proc/PID/exe, following
 * the link to the file the process runs, and filesIn gives the same pair for each regular file in
 * a folder. filesIn keeps one cached listing under a mutex. It reuses that listing while the
 * folder's path, device, inode, change time and modification time are all unchanged, so repeated
 * calls for an unchanged folder skip readdir.
 */
#include "platform/processes/proc_process_programs.h"

#include "platform/linux/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Closes the listing and, with it, the duplicated descriptor that fdopendir took over.
struct CloseListing {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::optional<service::ProgramFile> ProcProcessPrograms::programOf(std::int32_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const std::string exe = m_proc + "/" + std::to_string(pid) + "/exe";
    struct stat status;
    // stat follows the exe link. A process that has ended or cannot be read, or a target that is
    // not a regular file, gives nothing.
    if (::stat(exe.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return service::ProgramFile { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) };
}

std::vector<service::ProgramFile> ProcProcessPrograms::filesIn(const std::string& folder) const
{
    std::vector<service::ProgramFile> files;
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid())
        return files;
    struct stat folderStatus {};
    if (::fstat(folderFd.get(), &folderStatus) != 0)
        return files;
    // Times as nanoseconds: 2 s and 5 ns give 2000000005.
    auto nanoseconds = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const auto device = static_cast<std::uint64_t>(folderStatus.st_dev);
    const auto inode = static_cast<std::uint64_t>(folderStatus.st_ino);
    const std::int64_t changed = nanoseconds(folderStatus.st_ctim);
    const std::int64_t modified = nanoseconds(folderStatus.st_mtim);
    {
        // The lock is held only to compare and to copy, not while listing, so two threads may list
        // the same folder at once; the last to store wins.
        std::lock_guard lock(m_listingLock);
        if (m_listing.folder == folder && m_listing.device == device && m_listing.inode == inode && m_listing.changedNs == changed
            && m_listing.modifiedNs == modified)
            return m_listing.files;
    }
    // The listing gets a descriptor of its own; the folder's stays for fstatat.
    UniqueFd listingFd(::dup(folderFd.get()));
    if (!listingFd.valid())
        return files;
    std::unique_ptr<DIR, CloseListing> listing(::fdopendir(listingFd.get()));
    if (!listing)
        return files;
    // Once fdopendir succeeds, closedir closes the descriptor, so it is released here to avoid
    // closing it twice.
    listingFd.release(); // the listing owns it now
    while (const dirent* entry = ::readdir(listing.get())) {
        struct stat status;
        // "." and ".." are folders and links are not followed, so both are dropped; entries that
        // vanish meanwhile are skipped.
        if (::fstatat(folderFd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            files.push_back({ static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) });
    }
    std::lock_guard lock(m_listingLock);
    // Stores the times taken before the listing. A change during the listing gives the folder a
    // later time, so the next call lists it again.
    m_listing = Listing { folder, device, inode, changed, modified, files };
    return files;
}

} // namespace vz::platform

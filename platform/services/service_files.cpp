/*
 * Holds the file steps the service adapters share. A folder is opened once with checks on its
 * owner and mode. Its entries are then created, read, tested and deleted by name relative to that
 * folder's descriptor. Later steps therefore act on the folder that was checked, even if its path
 * changes meanwhile. Files are written whole through a temporary name and read with limits on
 * type, owner, mode and size.
 */
#include "platform/services/service_files.h"

#include "platform/linux/descriptor_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr mode_t FolderMode = 0755;
constexpr mode_t FileMode = 0644;

// mkdir -p for the parents and the folder; an existing one is left as it is.
Result<bool> makeFolders(const std::string& path)
{
    bool madeLast = false;
    // For "/a/b" the loop tries "/a", then the whole path once find returns npos. The result is
    // whether that last folder was made here.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        // Doubled or trailing slashes give prefixes that end in '/'; for "/a//b", "/a/" is
        // skipped.
        if (!prefix.empty() && prefix.back() != '/') {
            // EEXIST is accepted without checking the type; the O_DIRECTORY open below refuses
            // anything but a folder.
            if (::mkdir(prefix.c_str(), FolderMode) == 0)
                madeLast = true;
            else if (errno == EEXIST)
                madeLast = false;
            else
                return Error::fromErrno("mkdir", errno, prefix);
        }
        if (slash == std::string::npos)
            return madeLast;
    }
}

} // namespace

Result<UniqueFd> openServiceFolder(const std::string& path, MakeFolder make)
{
    // Only absolute paths are accepted; a relative one is EINVAL before anything is made.
    if (path.empty() || path[0] != '/')
        return Error::fromErrno("open", EINVAL, path);
    bool made = false;
    if (make == MakeFolder::Yes) {
        auto r = makeFolders(path);
        if (!r)
            return r.error();
        made = *r;
    }
    // O_NOFOLLOW refuses a symbolic link in the last component; O_DIRECTORY refuses anything that
    // is not a folder.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("open", errno, path);
    // A folder made here got the umask; it is meant to be 0755 whatever the umask.
    if (made && ::fchmod(fd.get(), FolderMode) != 0)
        return Error::fromErrno("fchmod", errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, path);
    // Checked on the open descriptor, so the owner and mode are those of the folder actually used.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error::fromErrno("service folder", EPERM, path);
    return fd;
}

Result<bool> entryExists(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return Error::fromErrno("fstatat", errno, name);
}

Result<void> createFileWhole(int folder, const std::string& name, std::string_view content)
{
    // The process id keeps two processes' temporary names apart. O_EXCL makes a leftover under the
    // same name fail with EEXIST instead of being reused.
    std::string temporary = "." + name + ".new-" + std::to_string(::getpid());
    UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode));
    if (!fd.valid())
        return Error::fromErrno("openat", errno, temporary);
    auto cleanUp = [&](Error e) -> Result<void> {
        ::unlinkat(folder, temporary.c_str(), 0);
        return e;
    };
    // Sets 0644 whatever the umask removed from the mode given to openat.
    if (::fchmod(fd.get(), FileMode) != 0)
        return cleanUp(Error::fromErrno("fchmod", errno, temporary));
    if (auto w = writeAll(fd.get(), content, temporary); !w)
        return cleanUp(w.error());
    // The data reaches the disk before the name appears, so a crash cannot leave the final name on
    // a file without its content.
    if (::fsync(fd.get()) != 0)
        return cleanUp(Error::fromErrno("fsync", errno, temporary));
    fd.reset();
    // Never replaces: two installs of one name cannot overwrite each other.
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return Success {};
    // EINVAL is taken to mean that the file system lacks RENAME_NOREPLACE.
    int err = errno;
    if (err == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link refuses to replace as well.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return Success {};
        }
        err = errno;
    }
    // Any other failure, EEXIST included, deletes the temporary file. It is reported as renameat2
    // even when linkat set the errno.
    return cleanUp(Error::fromErrno("renameat2", err, name));
}

Result<std::string> readOwnFile(int folder, const std::string& name, std::size_t maxBytes)
{
    // O_NONBLOCK: a fifo planted under the name must not hang the reader.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("openat", errno, name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, name);
    if (!S_ISREG(st.st_mode))
        return Error::fromErrno("service file", EINVAL, name + ": not a regular file");
    // Besides this process's user, a file of root's is also accepted.
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error::fromErrno("service file", EPERM, name);
    // A file already too large is refused before any read; the loop checks again as it reads.
    if (static_cast<std::size_t>(st.st_size) > maxBytes)
        return Error::fromErrno("service file", EFBIG, name);
    std::string content;
    char buffer[4096];
    for (;;) {
        // Reads in 4096-byte pieces until end of file, retrying a read that a signal interrupted.
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::fromErrno("read", errno, name);
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may grow after the fstat: the limit holds for what is read.
        if (content.size() > maxBytes)
            return Error::fromErrno("service file", EFBIG, name);
    }
}

Result<void> removeEntry(int folder, const std::string& name)
{
    // With flags 0, unlinkat removes files and links but fails on a folder.
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        return Error::fromErrno("unlinkat", errno, name);
    return Success {};
}

} // namespace vz::platform

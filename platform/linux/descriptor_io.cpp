/*
 * Turns stat results into the shared file status and moves bytes between descriptors for the file
 * adapters: writeAll loops until a buffer is fully written, copyAll falls back on it when it reads
 * and writes itself, and readEntries consumes and closes a directory stream.
 */
#include "platform/linux/descriptor_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace vz::platform {

using files::FileKind;

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISLNK(mode))
        return FileKind::Symlink;
    return FileKind::Other;
}

files::FileStatus statusOf(const struct stat& st)
{
    files::FileStatus s;
    s.kind = kindOf(st.st_mode);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.modifiedSeconds = st.st_mtim.tv_sec;
    // Whole nanoseconds since the epoch, not only the fraction: 2 s and 5 ns give 2000000005.
    s.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Permission, set-id and sticky bits only; the type bits already went into kind.
    s.mode = st.st_mode & 07777;
    return s;
}

Result<void> writeAll(int fd, std::string_view data, const std::string& what)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno("write", errno, what);
        }
        // A short write leaves the rest in the view for the next round.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Success {};
}

Result<void> copyAll(int in, int out, const std::string& what)
{
    // An explicit offset leaves the file position of `in` untouched and starts the copy at byte 0
    // wherever that position was.
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::sendfile(out, in, &offset, 1 << 20);
        if (n == 0)
            return Success {};
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Where sendfile cannot serve these descriptors, pread and write take over, resuming at
        // the offset sendfile reached, so no byte is copied twice.
        if (errno != EINVAL && errno != ENOSYS)
            return Error::fromErrno("sendfile", errno, what);
        char buf[65536];
        for (;;) {
            ssize_t r = ::pread(in, buf, sizeof buf, offset);
            if (r == 0)
                return Success {};
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return Error::fromErrno("read", errno, what);
            }
            offset += r;
            VZ_TRY(writeAll(out, std::string_view(buf, static_cast<std::size_t>(r)), what));
        }
    }
}

Result<std::vector<files::DirectoryEntry>> readEntries(DIR* dir, const std::string& what)
{
    std::vector<files::DirectoryEntry> list;
    for (;;) {
        // Reset so that a null from readdir can tell the folder's end (errno still 0) from a read
        // error.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err != 0)
                return Error::fromErrno("readdir", err, what);
            return list;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        files::DirectoryEntry entry { std::string(name), FileKind::Other };
        switch (e->d_type) {
        case DT_REG: entry.kind = FileKind::Regular; break;
        case DT_DIR: entry.kind = FileKind::Directory; break;
        case DT_LNK: entry.kind = FileKind::Symlink; break;
        case DT_UNKNOWN: {
            // The file system gave no type: the entry is looked up by the folder's descriptor
            // without following links, and any failure other than ENOENT leaves it as Other.
            struct stat st;
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                entry.kind = kindOf(st.st_mode);
            else if (errno == ENOENT)
                continue; // gone since the folder was read: nothing to walk
            break;
        }
        default: break;
        }
        list.push_back(std::move(entry));
    }
}

} // namespace vz::platform

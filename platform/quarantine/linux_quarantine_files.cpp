// Linux adapter of the quarantine manager's file moves (vodazedad/records/quarantine_files.h).
#include "platform/quarantine/linux_quarantine_files.h"

#include "common/records/quarantine_mode.h"
#include "platform/linux/descriptor_io.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vz::platform {

using records::Removal;
using records::RestoreProblem;
using records::RestoreResult;

namespace {

// The mode of a file in the quarantine, and of one whose former mode is not known.
constexpr mode_t RestoredMode = records::UnknownQuarantineMode;

// A name inside the quarantine folder: one path part that leads nowhere else.
bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The parts of a full path as the quarantine records it; nothing for a path that is
// not absolute, that names "." or "..", or that ends in "/".
std::optional<std::vector<std::string>> pathParts(std::string_view path)
{
    if (!path.starts_with('/') || path.ends_with('/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part == "." || part == "..")
            return std::nullopt;
        if (!part.empty())
            parts.emplace_back(part);
        pos = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

std::string pathUpTo(const std::vector<std::string>& parts, std::size_t last)
{
    std::string p;
    for (std::size_t i = 0; i <= last && i < parts.size(); ++i)
        p += "/" + parts[i];
    return p;
}

RestoreProblem accessOr(int err, RestoreProblem otherwise)
{
    return err == EACCES || err == EPERM || err == EROFS ? RestoreProblem::AccessDenied : otherwise;
}

RestoreResult refused(RestoreProblem problem, const char* call, int err, const std::string& what)
{
    return RestoreResult::refused(problem, Error::fromErrno(call, err, what));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry `name` of the folder is the file `expected` (links not followed).
bool entryIs(int folder, const std::string& name, const struct stat& expected)
{
    struct stat now;
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, expected);
}

std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Sets the held file's mode. An O_PATH descriptor cannot be changed itself: the file is
// opened again through it, which reaches the same inode whatever its name is now.
RestoreResult setMode(int item, mode_t mode, const std::string& name)
{
    UniqueFd fd(::open(procPath(item).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        int e = errno;
        return refused(accessOr(e, RestoreProblem::Failed), "open", e, name);
    }
    if (::fchmod(fd.get(), mode) != 0) {
        int e = errno;
        return refused(accessOr(e, RestoreProblem::Failed), "fchmod", e, name);
    }
    return RestoreResult::restored();
}

// The mode the item gets back, from its mode file in the quarantine folder: read
// without following a link, only a small regular file; anything else gives 0600.
mode_t recordedMode(int quarantine, const std::string& name)
{
    const std::string modeName = records::quarantineModeFileName(name);
    UniqueFd fd(::openat(quarantine, modeName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(records::MaxModeFileBytes))
        return records::restoredMode(std::nullopt);
    char bytes[records::MaxModeFileBytes + 1];
    ssize_t n = ::read(fd.get(), bytes, sizeof bytes);
    if (n < 0 || std::size_t(n) > records::MaxModeFileBytes)
        return records::restoredMode(std::nullopt);
    return records::restoredMode(std::string_view(bytes, std::size_t(n)));
}

// The mode file goes with its item (restored or deleted). One that cannot be removed
// does no harm: the quarantine never gives its number to a new item while it is there.
void removeModeFile(int quarantine, const std::string& name)
{
    const std::string modeName = records::quarantineModeFileName(name);
    if (::unlinkat(quarantine, modeName.c_str(), 0) != 0 && errno != ENOENT)
        std::fprintf(stderr, "vodazedad: %s stays in the quarantine: %s\n", modeName.c_str(), std::strerror(errno));
}

// Across file systems: a new file at the former path with the held file's content,
// then the quarantine's entry removed, only while it still is the held file. Any
// failure removes the copy again, so the file is never lost and never left twice.
RestoreResult copyBack(int quarantine, const std::string& name, int item, const struct stat& held, int folder, const std::string& target,
    const std::string& formerPath, mode_t mode)
{
    UniqueFd in(::open(procPath(item).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        int e = errno;
        return refused(accessOr(e, RestoreProblem::Failed), "open", e, name);
    }
    UniqueFd out(::openat(folder, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, RestoredMode));
    if (!out.valid()) {
        int e = errno;
        return refused(e == EEXIST ? RestoreProblem::FormerPathTaken : accessOr(e, RestoreProblem::Failed), "openat", e, formerPath);
    }
    struct stat made;
    if (::fstat(out.get(), &made) != 0) {
        int e = errno;
        ::unlinkat(folder, target.c_str(), 0); // just made, no one else's yet
        return refused(RestoreProblem::Failed, "fstat", e, formerPath);
    }
    auto fail = [&](RestoreProblem problem, const char* call, int err) {
        if (entryIs(folder, target, made))
            ::unlinkat(folder, target.c_str(), 0);
        return refused(problem, call, err, formerPath);
    };
    if (auto copied = copyAll(in.get(), out.get(), formerPath); !copied)
        return fail(RestoreProblem::Failed, "copy", copied.error().code);
    // The mode it had before the quarantine (the umask may have narrowed the one it
    // was made with); the copy is this user's own, so this cannot be refused.
    if (::fchmod(out.get(), mode) != 0)
        return fail(RestoreProblem::Failed, "fchmod", errno);
    // The file's times come back with it, as a move keeps them; a copy without them
    // is still the whole file, so a failure here is not one of the restore.
    const struct timespec times[2] = { held.st_atim, held.st_mtim };
    static_cast<void>(::futimens(out.get(), times));
    if (::fsync(out.get()) != 0)
        return fail(RestoreProblem::Failed, "fsync", errno);
    if (::close(out.release()) != 0)
        return fail(RestoreProblem::Failed, "close", errno);
    if (!entryIs(quarantine, name, held))
        return fail(RestoreProblem::FileMissing, "unlinkat", ESTALE);
    if (::unlinkat(quarantine, name.c_str(), 0) != 0) {
        int e = errno;
        return fail(accessOr(e, RestoreProblem::Failed), "unlinkat", e);
    }
    return RestoreResult::restored();
}

} // namespace

RestoreResult LinuxQuarantineFiles::restore(std::string_view quarantineFolder, std::string_view fileName, std::string_view formerPath)
{
    const std::string name(fileName);
    const std::string former(formerPath);
    auto parts = pathParts(formerPath);
    if (!isPlainName(fileName) || !parts)
        return refused(RestoreProblem::Failed, "restore", EINVAL, name + " -> " + former);

    // The installation's own folder, as the installation names it.
    const std::string quarantinePath(quarantineFolder);
    UniqueFd quarantine(::open(quarantinePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!quarantine.valid()) {
        int e = errno;
        return refused(accessOr(e, RestoreProblem::Failed), "open", e, quarantinePath);
    }
    UniqueFd item(::openat(quarantine.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.valid()) {
        int e = errno;
        return refused(e == ENOENT ? RestoreProblem::FileMissing : accessOr(e, RestoreProblem::Failed), "openat", e, name);
    }
    struct stat held;
    if (::fstat(item.get(), &held) != 0)
        return refused(RestoreProblem::Failed, "fstat", errno, name);
    if (!S_ISREG(held.st_mode))
        return refused(RestoreProblem::NotAFile, "openat", EINVAL, name);
    // Owner-only before it leaves, so that it arrives so: a move keeps the mode. Its
    // former mode is given once it has arrived.
    if ((held.st_mode & 07777) != RestoredMode) {
        if (auto made = setMode(item.get(), RestoredMode, name); !made.ok())
            return made;
    }
    const mode_t mode = recordedMode(quarantine.get(), name);

    // The former path's folders as they are now, one by one from "/", never through
    // a link: a folder swapped for a link stops the restore instead of leading it
    // elsewhere, and what is held is the folder the file goes into.
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return refused(RestoreProblem::Failed, "open", errno, "/");
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        UniqueFd next(::openat(folder.get(), (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            int e = errno;
            RestoreProblem problem = e == ENOENT ? RestoreProblem::FolderMissing
                : e == ENOTDIR || e == ELOOP     ? RestoreProblem::LinkOnTheWay
                                                 : accessOr(e, RestoreProblem::Failed);
            return refused(problem, "openat", e, pathUpTo(*parts, i));
        }
        folder = std::move(next);
    }

    // Nothing that stands at the former path is replaced, not even a dangling link.
    const std::string& target = parts->back();
    struct stat there;
    if (::fstatat(folder.get(), target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return refused(RestoreProblem::FormerPathTaken, "fstatat", EEXIST, former);
    if (errno != ENOENT) {
        int e = errno;
        return refused(accessOr(e, RestoreProblem::Failed), "fstatat", e, former);
    }

    if (::renameat2(quarantine.get(), name.c_str(), folder.get(), target.c_str(), RENAME_NOREPLACE) == 0) {
        // What arrived must be the held file; anything swapped into the quarantine
        // meanwhile goes back where it came from.
        if (entryIs(folder.get(), target, held)) {
            // Through the held file, never the name. Only the file's owner (or root)
            // may change its mode: for anyone else it stays owner-only, the safe side.
            if (mode != RestoredMode)
                ignoreError(setMode(item.get(), mode, former), "a file that cannot be given its mode stays owner-only");
            removeModeFile(quarantine.get(), name);
            return RestoreResult::restored();
        }
        ::renameat2(folder.get(), target.c_str(), quarantine.get(), name.c_str(), RENAME_NOREPLACE);
        return refused(RestoreProblem::Failed, "renameat2", ESTALE, name);
    }
    int e = errno;
    if (e == EXDEV) {
        auto copied = copyBack(quarantine.get(), name, item.get(), held, folder.get(), target, former, mode);
        if (copied.ok())
            removeModeFile(quarantine.get(), name);
        return copied;
    }
    RestoreProblem problem = accessOr(e, RestoreProblem::Failed);
    if (e == EEXIST)
        problem = RestoreProblem::FormerPathTaken;
    else if (e == ENOENT) // the quarantined file went, or the folder was removed meanwhile
        problem = entryIs(quarantine.get(), name, held) ? RestoreProblem::FolderMissing : RestoreProblem::FileMissing;
    return refused(problem, "renameat2", e, name + " -> " + former);
}

Result<Removal> LinuxQuarantineFiles::remove(std::string_view quarantineFolder, std::string_view fileName)
{
    const std::string name(fileName);
    if (!isPlainName(fileName))
        return Error::fromErrno("unlinkat", EINVAL, name);
    const std::string quarantinePath(quarantineFolder);
    UniqueFd quarantine(::open(quarantinePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!quarantine.valid())
        return Error::fromErrno("open", errno, quarantinePath);
    if (::unlinkat(quarantine.get(), name.c_str(), 0) == 0) {
        removeModeFile(quarantine.get(), name);
        return Removal::Deleted;
    }
    if (errno == ENOENT) {
        removeModeFile(quarantine.get(), name);
        return Removal::WasNotThere;
    }
    return Error::fromErrno("unlinkat", errno, name);
}

} // namespace vz::platform

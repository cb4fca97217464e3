// Folders of root's inside the shared runtime folder. Anyone may create names there,
// so a name found taken is never trusted: only a real folder that root owns and no one
// else may write is kept.
#include "platform/linux/root_folder.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vz::platform {

namespace {

constexpr mode_t SharedParentMode = 01777;
// A user who keeps making the name again must win the race between the move and the
// new folder every time.
constexpr int Attempts = 64;
// A planted tree is removed within these bounds; what lies beyond stays under its
// moved-away name, where it is in no one's way.
constexpr int MaxDepth = 16;
constexpr int MaxEntries = 100'000;

bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Result<UniqueFd> openParent(const std::string& parent)
{
    UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        return fd;
    if (errno != ENOENT)
        return Error::fromErrno("open", errno, parent);
    if (::mkdir(parent.c_str(), SharedParentMode) == 0) {
        if (::chmod(parent.c_str(), SharedParentMode) != 0)
            return Error::fromErrno("chmod", errno, parent);
    } else if (errno != EEXIST) {
        return Error::fromErrno("mkdir", errno, parent);
    }
    fd = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("open", errno, parent);
    return fd;
}

std::string describe(const struct stat& status)
{
    const std::string owner = "uid " + std::to_string(status.st_uid);
    if (S_ISLNK(status.st_mode))
        return "a symbolic link of " + owner;
    if (S_ISDIR(status.st_mode)) {
        if (status.st_uid == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            return std::string("a folder of root's that others may write (mode ") + mode + ")";
        }
        return "a folder of " + owner;
    }
    if (S_ISREG(status.st_mode))
        return "a file of " + owner;
    return "a special file of " + owner;
}

// Removes the entries of a folder held by descriptor, never following a link.
void emptyFolder(int folder, int depth, int& budget)
{
    const int copy = ::dup(folder);
    if (copy < 0)
        return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    while (budget > 0) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        --budget;
        if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        if (depth >= MaxDepth)
            continue;
        UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.valid())
            continue;
        emptyFolder(inner.get(), depth + 1, budget);
        ignoreError(::unlinkat(folder, name.c_str(), AT_REMOVEDIR), "a tree still filled by its owner stays under its moved-away name");
    }
    ::closedir(listing);
}

// Moves whatever holds `leaf` to a fresh name of its own (random, so that no name
// planted beforehand is in the way); the name it got, or nothing when `leaf` was gone.
// The move takes what is there now, whatever was looked at before.
Result<std::string> moveAway(int parent, const std::string& leaf, const std::string& path)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return Error::fromErrno("getrandom", errno, path);
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
        const std::string aside = "." + leaf + ".untrusted-" + suffix;
        if (::renameat2(parent, leaf.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == ENOENT)
            return std::string();
        if (errno != EEXIST)
            return Error::fromErrno("renameat2", errno, path);
    }
    return Error::fromErrno("renameat2", EEXIST, path);
}

// Removes what was moved aside, a link or file at once, a folder with what it holds.
void removeMoved(int parent, const std::string& aside)
{
    if (::unlinkat(parent, aside.c_str(), 0) == 0)
        return;
    UniqueFd moved(::openat(parent, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (moved.valid()) {
        int budget = MaxEntries;
        emptyFolder(moved.get(), 0, budget);
    }
    if (::unlinkat(parent, aside.c_str(), AT_REMOVEDIR) != 0)
        std::fprintf(stderr, "%s: a planted entry stays under that name: %s\n", aside.c_str(), std::strerror(errno));
}

} // namespace

Result<RootFolder> openRootFolder(const std::string& path, mode_t mode)
{
    if (::geteuid() != 0)
        return Error::fromErrno("folder", EPERM, path + ": only root may own it");
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (!plainName(leaf))
        return Error::fromErrno("folder", EINVAL, path);
    auto parent = openParent(parentPath);
    if (!parent)
        return parent.error();

    RootFolder result;
    std::vector<std::string> moved;
    // What was moved aside goes once the folder stands, so that between the move and
    // the new folder no one has more than a moment to take the name again.
    struct RemoveMoved {
        int parent;
        const std::vector<std::string>& names;
        ~RemoveMoved()
        {
            for (const std::string& name : names)
                removeMoved(parent, name);
        }
    } removeLater { parent->get(), moved };
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const bool made = ::mkdirat(parent->get(), leaf.c_str(), mode) == 0;
        if (!made && errno != EEXIST)
            return Error::fromErrno("mkdirat", errno, path);
        // A link in its place fails here (ELOOP), anything but a folder too (ENOTDIR).
        UniqueFd fd(::openat(parent->get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (fd.valid()) {
            if (::fstat(fd.get(), &status) != 0)
                return Error::fromErrno("fstat", errno, path);
            // One made now may be open to others only for the umask's moment.
            if (status.st_uid == 0 && (made || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)) {
                if (::fchmod(fd.get(), mode) != 0)
                    return Error::fromErrno("fchmod", errno, path);
                result.folder = std::move(fd);
                return result;
            }
        } else if (errno != ELOOP && errno != ENOTDIR) {
            return Error::fromErrno("openat", errno, path);
        } else if (::fstatat(parent->get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone in between: made again
        }
        if (result.replaced.empty())
            result.replaced = describe(status);
        auto aside = moveAway(parent->get(), leaf, path);
        if (!aside)
            return aside.error();
        if (!aside->empty())
            moved.push_back(std::move(*aside));
    }
    return Error::fromErrno("folder", EAGAIN, path + ": its name is taken again and again");
}

Result<UniqueFd> openRootFolderLogged(const std::string& path, mode_t mode, std::string_view who)
{
    auto opened = openRootFolder(path, mode);
    if (!opened)
        return opened.error();
    if (!opened->replaced.empty())
        std::fprintf(stderr, "%.*s: %s was %s; replaced by a folder of root's\n", static_cast<int>(who.size()), who.data(), path.c_str(),
            opened->replaced.c_str());
    return std::move(opened->folder);
}

} // namespace vz::platform

/*
 * Creates the engine server's listening Unix socket in <runtime>/engine. The folder is made or
 * checked: it is root-owned when run as root, and otherwise owned by this user and not writable by
 * others. An exclusive flock on the folder's lock file makes the caller the only server, and any
 * socket left behind is removed before binding. Each step returns an error at its first failure.
 */
#include "outside/engine_server/engine_endpoint.h"

#include "platform/linux/root_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::engine_server {

namespace {

constexpr int Backlog = 64;

// A folder of this user's own that no one else may write.
Result<platform::UniqueFd> openOwnFolder(const std::string& path)
{
    // EEXIST is accepted because an existing folder is judged by the ownership and mode checks
    // below instead; O_NOFOLLOW makes a symlink in its place fail to open.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return Error::fromErrno("mkdir", errno, path);
    platform::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return Error::fromErrno("open", errno, path);
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, path);
    // Checked on the open descriptor, not the path, so the folder inspected is the one used
    // afterwards.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error::withText("engine folder", path + " belongs to another user or others may write it");
    return folder;
}

} // namespace

Result<Endpoint> openEndpoint(const std::string& runtimeFolder)
{
    Endpoint endpoint;
    const std::string folderPath = runtimeFolder + "/engine";
    endpoint.path = folderPath + "/socket";
    auto folder = ::geteuid() == 0 ? platform::openRootFolderLogged(folderPath, 0755, "vodazedad-engine") : openOwnFolder(folderPath);
    if (!folder)
        return folder.error();
    endpoint.folder = std::move(*folder);

    endpoint.lock.reset(::openat(endpoint.folder.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!endpoint.lock.valid())
        return Error::fromErrno("openat", errno, folderPath + "/lock");
    // Non-blocking, so a second server fails at once, with its EWOULDBLOCK reported as EADDRINUSE.
    if (::flock(endpoint.lock.get(), LOCK_EX | LOCK_NB) != 0)
        return Error::fromErrno("flock", errno == EWOULDBLOCK ? EADDRINUSE : errno, folderPath + "/lock (another engine server runs)");

    // The lock holder owns the name: a socket left by a server that ended goes.
    if (::unlinkat(endpoint.folder.get(), "socket", 0) != 0 && errno != ENOENT)
        return Error::fromErrno("unlinkat", errno, endpoint.path);
    // Bound through the folder held, whatever its path names by now.
    const std::string bindPath = "/proc/self/fd/" + std::to_string(endpoint.folder.get()) + "/socket";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Both paths must fit sun_path with their terminating zero; for example, with Linux's 108-byte
    // sun_path, a 108-character path is refused.
    if (bindPath.size() >= sizeof address.sun_path || endpoint.path.size() >= sizeof address.sun_path)
        return Error::fromErrno("bind", ENAMETOOLONG, endpoint.path);
    std::memcpy(address.sun_path, bindPath.c_str(), bindPath.size() + 1);
    endpoint.listen.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!endpoint.listen.valid())
        return Error::fromErrno("socket", errno);
    if (::bind(endpoint.listen.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Error::fromErrno("bind", errno, endpoint.path);
    // bind creates the socket file with the umask applied, so 0666 is set afterwards, relative to
    // the held folder.
    if (::fchmodat(endpoint.folder.get(), "socket", 0666, 0) != 0)
        return Error::fromErrno("fchmodat", errno, endpoint.path);
    if (::listen(endpoint.listen.get(), Backlog) != 0)
        return Error::fromErrno("listen", errno, endpoint.path);
    return endpoint;
}

} // namespace vz::engine_server

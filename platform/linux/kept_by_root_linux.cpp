#include "platform/linux/kept_by_root.h"

#include "common/files.h"
#include "common/kept_by_root.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>

namespace vz::platform {

namespace {

// Loop devices backed by files on loop devices, at most.
constexpr int kDeepestLoop = 4;

keeping::Ownership ownershipOf(const struct stat& status)
{
    return { status.st_uid, status.st_mode };
}

// A device node only root can write: neither group nor others, and no access list
// (udev gives the user of the seat one on removable devices). Group write stays: the
// group "disk" is root's in all but name.
bool deviceNodeKeptByRoot(unsigned major, unsigned minor)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/block/%u:%u", major, minor);
    struct stat status {};
    if (::stat(node, &status) != 0)
        return errno == ENOENT; // no node to open it by: making one is root's
    if (status.st_uid != 0 || (status.st_mode & S_IWOTH) != 0)
        return false;
    return ::getxattr(node, "system.posix_acl_access", nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
}

bool deviceKeptByRoot(dev_t device, int depth);

// A loop device's backing file is written through the loop device and directly: the
// second changes the mounted file system's content with no write through it.
bool loopBackingKeptByRoot(unsigned major, unsigned minor, int depth)
{
    char attribute[96];
    std::snprintf(attribute, sizeof attribute, "/sys/dev/block/%u:%u/loop/backing_file", major, minor);
    const UniqueFd file(::open(attribute, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return true; // not a loop device
    char path[4097];
    const ssize_t got = ::read(file.get(), path, sizeof path - 1);
    if (got <= 1)
        return false;
    std::string backing(path, static_cast<std::size_t>(got));
    if (backing.back() == '\n')
        backing.pop_back();
    // An unlinked backing file ("... (deleted)") is not found, and not trusted.
    struct stat status {};
    if (::stat(backing.c_str(), &status) != 0)
        return false;
    struct statfs fileSystem {};
    if (::statfs(backing.c_str(), &fileSystem) != 0 || !keeping::keepsOwnFiles(static_cast<std::uint64_t>(fileSystem.f_type)))
        return false;
    return keeping::onlyRootWrites(ownershipOf(status)) && depth < kDeepestLoop && deviceKeptByRoot(status.st_dev, depth + 1);
}

bool deviceKeptByRoot(dev_t device, int depth)
{
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    // Major 0: no block device (tmpfs; btrfs numbers its subvolumes so).
    if (major == 0)
        return true;
    return deviceNodeKeptByRoot(major, minor) && loopBackingKeptByRoot(major, minor, depth);
}

// The device's answer, asked again after a second: it changes only by root's hand (a
// loop device set up anew, an access list udev gives), and a note placed before such a
// change outlives it whatever is asked here.
class DeviceAnswers {
public:
    bool keptByRoot(dev_t device)
    {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now();
        {
            std::lock_guard lock(m_lock);
            const auto known = m_answers.find(device);
            if (known != m_answers.end() && now - known->second.asked < std::chrono::seconds(1))
                return known->second.kept;
        }
        const bool kept = deviceKeptByRoot(device, 0);
        std::lock_guard lock(m_lock);
        if (m_answers.size() > 256)
            m_answers.clear();
        m_answers[device] = { kept, now };
        return kept;
    }

private:
    struct Answer {
        bool kept = false;
        std::chrono::steady_clock::time_point asked;
    };
    std::mutex m_lock;
    std::unordered_map<dev_t, Answer> m_answers;
};

bool storageKeptByRoot(int fd, const struct stat& status)
{
    static DeviceAnswers answers;
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0 || !keeping::keepsOwnFiles(static_cast<std::uint64_t>(fileSystem.f_type)))
        return false;
    return answers.keptByRoot(status.st_dev);
}

} // namespace

bool contentKeptByRoot(int fd, const struct stat& status)
{
    return keeping::onlyRootWrites(ownershipOf(status)) && storageKeptByRoot(fd, status);
}

bool nameKeptByRoot(int fd, const struct stat& status)
{
    if (status.st_nlink != 1)
        return false;
    // The folder of the file's one name, as the kernel tells it now; checked to hold
    // this very file under that name, so a name changed meanwhile finds another file
    // (or none) and the answer is no.
    const std::optional<std::string> path = files::linkTarget("/proc/self/fd/" + std::to_string(fd));
    if (!path || path->size() < 2 || path->front() != '/')
        return false;
    const std::size_t slash = path->rfind('/');
    const std::string folderPath = slash == 0 ? "/" : path->substr(0, slash);
    const std::string name = path->substr(slash + 1);
    const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || name.empty())
        return false;
    struct stat entry {};
    struct stat folderStatus {};
    if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != status.st_dev || entry.st_ino != status.st_ino
        || ::fstat(folder.get(), &folderStatus) != 0)
        return false;
    return keeping::onlyRootRenames(ownershipOf(status), ownershipOf(folderStatus));
}

} // namespace vz::platform

// The marks side of the fanotify kernel: drive roots, volumes (one per file system),
// marks and the mount table.
#include "platform/fanotify/fanotify_kernel.h"

#include "common/environment.h"
#include "platform/drives/mount_table_drives.h"
#include "platform/fanotify/drive_form_name.h"
#include "platform/fanotify/fanotify_device.h"
#include "platform/fanotify/unwatched_marks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vz::platform {

using namespace vz::driver;

namespace {

std::string readAll(int fd)
{
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

std::vector<MountInfoLine> currentMounts()
{
    UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    return table.valid() ? parseMountInfo(readAll(table.get())) : std::vector<MountInfoLine> {};
}

std::optional<std::string> linkTarget(int fd)
{
    char link[48];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
}

// The root of `drive` opened, checked to be the root of a mount of the drive's file
// system and not something put in its place after the mount table was read.
UniqueFd openDriveRoot(const Drive& drive, dev_t* device)
{
    UniqueFd root(::open(drive.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!root.valid())
        return root;
    bool isMountRoot = false;
    dev_t found = 0;
    if (!mountIdOf(root.get(), &isMountRoot, &found) || !isMountRoot || (drive.device != 0 && found != drive.device))
        return UniqueFd();
    *device = found;
    return root;
}

// The volume's root opened again by its path for a moment (the caller holds the
// volume's lock), checked to be a mount root of that very file system.
UniqueFd openVolumeRoot(const FanotifyDevice& volume)
{
    // Not O_PATH: neither open_by_handle_at nor fanotify_mark takes such a descriptor.
    // A folder's open is no event of the guard's, so the reader may do it.
    UniqueFd root(::open(volume.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!root.valid())
        return root;
    struct stat status {};
    if (::fstat(root.get(), &status) != 0 || status.st_dev != volume.device)
        return UniqueFd();
    return root;
}

} // namespace

std::optional<std::uint64_t> mountIdOf(int fd, bool* isMountRoot, dev_t* device)
{
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0 || (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    if (isMountRoot != nullptr)
        *isMountRoot = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (device != nullptr)
        *device = makedev(status.stx_dev_major, status.stx_dev_minor);
    return status.stx_mnt_id;
}

bool readEventFileStatus(int fd, EventFileStatus& into)
{
    struct statx found {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, &found) != 0)
        return false;
    struct stat& status = into.status;
    status = {};
    status.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.st_ino = found.stx_ino;
    status.st_mode = found.stx_mode;
    status.st_nlink = found.stx_nlink;
    status.st_uid = found.stx_uid;
    status.st_gid = found.stx_gid;
    status.st_size = static_cast<off_t>(found.stx_size);
    status.st_mtim = { found.stx_mtime.tv_sec, found.stx_mtime.tv_nsec };
    status.st_ctim = { found.stx_ctime.tv_sec, found.stx_ctime.tv_nsec };
    into.mountId = (found.stx_mask & STATX_MNT_ID) != 0 ? std::optional<std::uint64_t>(found.stx_mnt_id) : std::nullopt;
    return true;
}

std::optional<std::string> volumeFormName(int fd, const FanotifyDevice& volume, std::optional<std::uint64_t> openedThrough)
{
    // The kernel names an unlinked file by its last path and " (deleted)": the file is
    // named as it was, so that its watched kind still shows (read through
    // "/proc/self/fd" of a deleted file, say). Only such a path costs an fstat.
    auto named = [fd, &volume](std::string path) {
        constexpr std::string_view kDeleted = " (deleted)";
        struct stat opened {};
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && ::fstat(fd, &opened) == 0 && opened.st_nlink == 0)
            path.resize(path.size() - kDeleted.size());
        return driveFormName(path, volume.root);
    };
    std::lock_guard lock(volume.lock);
    // Mostly the open came through the drive's own mount: the descriptor's path is the
    // name below the drive's root.
    const std::optional<std::string> path = linkTarget(fd);
    if (path && volume.rootMount != 0 && openedThrough == volume.rootMount) {
        if (std::optional<std::string> name = named(*path))
            return name;
    }
    // Else (a bind mount, another mount namespace, an unlinked file) the file's handle
    // is opened again through the volume's own mount: a path of this mount namespace.
    // Root may do this (CAP_DAC_READ_SEARCH); the new descriptor is O_PATH and opens
    // nothing.
    union {
        file_handle handle;
        char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } buffer {};
    buffer.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", &buffer.handle, &mountId, AT_EMPTY_PATH) == 0) {
        const UniqueFd root = openVolumeRoot(volume);
        UniqueFd again(root.valid() ? ::open_by_handle_at(root.get(), &buffer.handle, O_PATH | O_CLOEXEC) : -1);
        if (again.valid()) {
            const std::optional<std::string> found = linkTarget(again.get());
            if (std::optional<std::string> name = found ? named(*found) : std::nullopt)
                return name;
        }
    }
    // File systems without handles (an overlay): the path the descriptor has, which is
    // right for an open through the daemon's own mounts.
    if (path) {
        if (std::optional<std::string> name = named(*path))
            return name;
    }
    // A path longer than the kernel tells, or one outside every mount of this
    // namespace: still a file of a watched volume, examined under the unknown name.
    return unknownDriveFormName();
}

void FanotifyKernel::readMountTable()
{
    std::map<std::uint64_t, dev_t> devices;
    for (const MountInfoLine& line : parseMountInfo(readAll(m_mountTable.get())))
        devices.emplace(line.mountId, makedev(line.major, line.minor));
    std::unique_lock lock(m_devicesLock);
    m_mountDevices = std::move(devices);
    m_mountTableReadings.fetch_add(1);
}

FanotifyDevice* FanotifyKernel::filterOf(const FanotifyDevice& volume) const
{
    FanotifyDevice* top = volume.attachedTop;
    if (volume.unlettered) {
        auto root = m_volumesByDevice.find(m_rootDevice);
        top = root != m_volumesByDevice.end() && !root->second->unlettered ? root->second->attachedTop : nullptr;
    }
    return top != nullptr && !top->deleted ? top : nullptr;
}

void FanotifyKernel::syncMarks()
{
    std::unique_lock lock(m_devicesLock);
    for (auto& [device, volume] : m_volumesByDevice) {
        FanotifyDevice* filter = filterOf(*volume);
        const bool wanted = filter != nullptr && filter->extension.Active.load() == 1;
        // After every control call: a file system refused for lying outside the guard
        // roots is not looked at again (its root opened, the mount table read) until
        // the mount table has changed.
        if (wanted && !volume->marked && volume->refusedAtTable != 0 && volume->refusedAtTable == m_mountTableReadings.load())
            continue;
        if (wanted != volume->marked)
            setMark(*volume, wanted);
    }
}

// The safety net of tests and benchmarks: a mark on a file system they did not mount
// would reach the machine's own opens. Its device is what counts, not the path it was
// reached by: every mount of it must lie at or below the roots (a bind mount of "/"
// placed below a root is still the machine's root file system), and the daemon's own
// root file system is never one of them.
bool FanotifyKernel::mayMark(const FanotifyDevice& volume) const
{
    if (m_guardRoots.empty())
        return true;
    if (volume.device == m_rootDevice)
        return false;
    bool mounted = false;
    for (const MountInfoLine& line : currentMounts()) {
        if (makedev(line.major, line.minor) != volume.device)
            continue;
        if (!environment::withinGuardRoots(line.mountPoint, m_guardRoots))
            return false;
        mounted = true;
    }
    return mounted;
}

bool FanotifyKernel::setMark(FanotifyDevice& volume, bool marked)
{
    std::lock_guard rootLock(volume.lock);
    // The root found at the attach serves the first mark; later ones open it again. It
    // is closed here whatever happens: nothing of the file system stays open.
    const UniqueFd root = volume.rootFd.valid() ? std::move(volume.rootFd) : openVolumeRoot(volume);
    if (marked && !mayMark(volume)) {
        if (!volume.outsideGuardRoots)
            std::fprintf(stderr, "QelAVMon: %s lies outside VODAZEDAD_GUARD_ROOTS: not watched\n", volume.root.c_str());
        volume.outsideGuardRoots = true;
        volume.refusedAtTable = m_mountTableReadings.load();
        return true;
    }
    const unsigned flags = (marked ? FAN_MARK_ADD : FAN_MARK_REMOVE) | (volume.network ? FAN_MARK_MOUNT : FAN_MARK_FILESYSTEM);
    if (::fanotify_mark(m_group.get(), flags, kWatchedEvents, root.get(), nullptr) != 0) {
        // A file system that is already gone has lost its mark with it.
        if (!marked && (errno == ENOENT || errno == EBADF)) {
            volume.marked = false;
            return true;
        }
        std::fprintf(stderr, "QelAVMon: cannot %s the file system at %s: %s\n", marked ? "watch" : "stop watching", volume.root.c_str(), std::strerror(errno));
        return false;
    }
    volume.marked = marked;
    // Renames and links are reported from local file systems that name files by
    // handles; a network file system's may change on another machine unseen.
    if (m_unwatched && !volume.network) {
        if (!marked && volume.namesWatched.exchange(false) && !m_unwatched->watchFileSystem(root.get(), false)) {
            // ENOENT: the file system is gone, and the report's mark with it.
        }
        if (marked)
            volume.namesWatched.store(m_unwatched->watchFileSystem(root.get(), true));
    }
    return true;
}

UniqueFd FanotifyKernel::openRootOf(dev_t device)
{
    std::shared_lock lock(m_devicesLock);
    auto found = m_volumesByDevice.find(device);
    if (found == m_volumesByDevice.end())
        return UniqueFd();
    std::lock_guard rootLock(found->second->lock);
    return openVolumeRoot(*found->second);
}

NtStatus FanotifyKernel::attachDevice(Device& filter, Device& target)
{
    auto& ours = static_cast<FanotifyDevice&>(filter);
    auto& volume = static_cast<FanotifyDevice&>(target);
    std::unique_lock lock(m_devicesLock);
    if (volume.ours || volume.attachedTop != nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!setMark(volume, true))
        return STATUS_INSUFFICIENT_RESOURCES;
    volume.attachedTop = &ours;
    ours.attachedTo = &volume;
    return STATUS_SUCCESS;
}

void FanotifyKernel::detachDevice(Device& lower)
{
    auto& volume = static_cast<FanotifyDevice&>(lower);
    std::unique_lock lock(m_devicesLock);
    if (volume.marked)
        setMark(volume, false);
    if (volume.attachedTop != nullptr)
        volume.attachedTop->attachedTo = nullptr;
    volume.attachedTop = nullptr;
}

// "\DosDevices\C:\": the root of the drive lettered C.
NtStatus FanotifyKernel::openDirectory(std::string_view path, KernelHandle& handle)
{
    constexpr std::string_view prefix = "\\dosdevices\\";
    if (path.size() != prefix.size() + 3 || path[prefix.size() + 1] != ':' || path[prefix.size() + 2] != '\\')
        return STATUS_OBJECT_NAME_INVALID;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = path[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return STATUS_OBJECT_NAME_INVALID;
    }
    char letter = path[prefix.size()];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');

    for (const Drive& drive : m_drives.drives()) {
        if (drive.letter != letter)
            continue;
        if (::access(drive.root.c_str(), F_OK) != 0)
            return STATUS_NO_MEDIA_IN_DEVICE;
        dev_t device = 0;
        UniqueFd root = openDriveRoot(drive, &device);
        if (!root.valid())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        std::unique_lock lock(m_devicesLock);
        handle = m_nextHandle++;
        m_handles.emplace(handle, OpenedRoot { std::move(root), device, drive.root, drive.type == DriveType::Remote });
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

Device* FanotifyKernel::topDeviceOf(KernelHandle handle)
{
    std::unique_lock lock(m_devicesLock);
    auto found = m_handles.find(handle);
    if (found == m_handles.end())
        return nullptr;
    OpenedRoot& opened = found->second;
    UniqueFd rootFd(::fcntl(opened.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!rootFd.valid())
        return nullptr;
    FanotifyDevice* volume = nullptr;
    auto known = m_volumesByDevice.find(opened.device);
    if (known != m_volumesByDevice.end()) {
        volume = known->second;
        if (volume->unlettered) {
            // A file system beyond Z: that has found a letter: its names follow it.
            std::lock_guard rootLock(volume->lock);
            volume->unlettered = false;
            volume->root = opened.root;
            volume->mountPoint = opened.root;
            volume->rootMount = mountIdOf(rootFd.get()).value_or(0);
            volume->rootFd = std::move(rootFd);
        }
    } else {
        auto made = std::make_unique<FanotifyDevice>();
        made->device = opened.device;
        made->root = opened.root;
        made->mountPoint = opened.root;
        made->rootMount = mountIdOf(rootFd.get()).value_or(0);
        made->rootFd = std::move(rootFd);
        made->network = opened.network;
        volume = made.get();
        m_volumesByDevice.emplace(opened.device, volume);
        m_devices.push_back(std::move(made));
    }
    Device* top = volume;
    while (top->attachedDevice() != nullptr)
        top = top->attachedDevice();
    return top;
}

void FanotifyKernel::closeHandle(KernelHandle handle)
{
    std::unique_lock lock(m_devicesLock);
    m_handles.erase(handle);
}

void FanotifyKernel::drivesChanged(const std::vector<Drive>& lettered, const std::vector<Drive>& unlettered)
{
    {
        std::unique_lock lock(m_devicesLock);
        for (const Drive& drive : lettered) {
            auto known = m_volumesByDevice.find(static_cast<dev_t>(drive.device));
            if (known == m_volumesByDevice.end() || known->second->unlettered || known->second->root == drive.root)
                continue;
            // Its root went, another mount of it stays: names follow the drive's new root.
            dev_t device = 0;
            UniqueFd root = openDriveRoot(drive, &device);
            if (!root.valid())
                continue;
            std::lock_guard rootLock(known->second->lock);
            known->second->root = drive.root;
            known->second->mountPoint = drive.root;
            known->second->rootMount = mountIdOf(root.get()).value_or(0);
        }
        for (const Drive& drive : unlettered) {
            if (m_volumesByDevice.count(static_cast<dev_t>(drive.device)) != 0)
                continue;
            dev_t device = 0;
            UniqueFd root = openDriveRoot(drive, &device);
            if (!root.valid())
                continue;
            auto made = std::make_unique<FanotifyDevice>();
            made->device = device;
            made->root = "/";
            made->mountPoint = drive.root;
            made->rootMount = mountIdOf(root.get()).value_or(0);
            made->rootFd = std::move(root);
            made->unlettered = true;
            m_volumesByDevice.emplace(device, made.get());
            m_devices.push_back(std::move(made));
        }
    }
    syncMarks();
}

FanotifyDevice* FanotifyKernel::volumeOfFile(const EventFileStatus& file)
{
    std::shared_lock lock(m_devicesLock);
    auto found = m_volumesByDevice.find(file.status.st_dev);
    if (found != m_volumesByDevice.end())
        return found->second;
    // An overlay's files carry their layer's device number: the mount says which file
    // system the open went through (for the daemon's own mounts).
    auto mount = file.mountId ? m_mountDevices.find(*file.mountId) : m_mountDevices.end();
    if (mount == m_mountDevices.end())
        return nullptr;
    found = m_volumesByDevice.find(mount->second);
    return found == m_volumesByDevice.end() ? nullptr : found->second;
}

void FanotifyKernel::mountTableChanged()
{
    readMountTable();
    std::vector<std::pair<FanotifyDevice*, FanotifyDevice*>> gone;
    {
        std::unique_lock lock(m_devicesLock);
        if (m_mountDevices.empty())
            return;
        std::set<dev_t> present;
        for (const auto& [mountId, device] : m_mountDevices)
            present.insert(device);
        for (auto it = m_volumesByDevice.begin(); it != m_volumesByDevice.end();) {
            if (present.count(it->first) != 0) {
                ++it;
                continue;
            }
            // The last mount of the file system left. It may live on in another mount
            // namespace: its mark is taken off, and the root let go of.
            FanotifyDevice* volume = it->second;
            if (volume->marked)
                setMark(*volume, false);
            if (volume->attachedTop != nullptr)
                gone.emplace_back(volume->attachedTop, volume);
            {
                std::lock_guard rootLock(volume->lock);
                volume->rootFd.reset();
            }
            it = m_volumesByDevice.erase(it);
        }
    }
    DriverEntryPoints* driver = m_entryPoints.load();
    for (auto [filter, volume] : gone) {
        FastIoCall call;
        call.targetDevice = volume;
        if (driver != nullptr)
            driver->fastIo(FastIoEntry::FastIoDetachDevice, call, filter);
    }
}

} // namespace vz::platform

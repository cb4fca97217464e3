// The marks side of the fanotify kernel: drive roots, volumes, marks and the mount
// table.
#include "platform/fanotify/fanotify_kernel.h"

#include "common/environment.h"
#include "platform/fanotify/fanotify_device.h"

#include <cerrno>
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

// The mount ids of the mount table, from the first field of each line.
std::set<std::uint64_t> mountIds(int mountTable)
{
    std::set<std::uint64_t> ids;
    if (::lseek(mountTable, 0, SEEK_SET) != 0)
        return ids;
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(mountTable, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        char* rest = nullptr;
        const unsigned long long id = std::strtoull(line.c_str(), &rest, 10);
        if (rest != line.c_str())
            ids.insert(id);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return ids;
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

void FanotifyKernel::syncMarks()
{
    std::unique_lock lock(m_devicesLock);
    for (auto& [mountId, volume] : m_volumesByMount) {
        FanotifyDevice* filter = volume->attachedTop;
        const bool wanted = filter != nullptr && !filter->deleted && filter->extension.Active.load() == 1;
        if (wanted != volume->marked)
            setMark(*volume, wanted);
    }
}

bool FanotifyKernel::setMark(FanotifyDevice& volume, bool marked)
{
    // The safety net of tests and benchmarks: a mark on a file system they did not
    // mount would reach the machine's own opens.
    if (marked && !environment::withinGuardRoots(volume.root, m_guardRoots)) {
        if (!volume.outsideGuardRoots)
            std::fprintf(stderr, "QelAVMon: %s lies outside VODAZEDAD_GUARD_ROOTS: not watched\n", volume.root.c_str());
        volume.outsideGuardRoots = true;
        return true;
    }
    const unsigned flags = (marked ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_MOUNT;
    if (::fanotify_mark(m_group.get(), flags, kWatchedEvents, volume.rootFd.get(), nullptr) != 0) {
        // A mount that is already gone has lost its mark with it.
        if (!marked && (errno == ENOENT || errno == EBADF)) {
            volume.marked = false;
            return true;
        }
        std::fprintf(stderr, "QelAVMon: cannot %s the mount %s: %s\n", marked ? "watch" : "stop watching", volume.root.c_str(), std::strerror(errno));
        return false;
    }
    volume.marked = marked;
    return true;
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
        UniqueFd root(::open(drive.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!root.valid())
            return STATUS_NO_MEDIA_IN_DEVICE;
        // What was opened must be the root of a mount of the drive's file system, not
        // something put in its place after the mount table was read.
        bool isMountRoot = false;
        dev_t device = 0;
        const std::optional<std::uint64_t> mountId = mountIdOf(root.get(), &isMountRoot, &device);
        if (!mountId || !isMountRoot || (drive.device != 0 && device != drive.device))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        std::unique_lock lock(m_devicesLock);
        handle = m_nextHandle++;
        m_handles.emplace(handle, OpenedRoot { std::move(root), *mountId, drive.root });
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
    FanotifyDevice* volume = nullptr;
    auto known = m_volumesByMount.find(opened.mountId);
    if (known != m_volumesByMount.end()) {
        volume = known->second;
    } else {
        auto made = std::make_unique<FanotifyDevice>();
        made->mountId = opened.mountId;
        made->root = opened.root;
        made->rootFd = UniqueFd(::fcntl(opened.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!made->rootFd.valid())
            return nullptr;
        volume = made.get();
        m_volumesByMount.emplace(opened.mountId, volume);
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

FanotifyDevice* FanotifyKernel::volumeOfMount(std::uint64_t mountId)
{
    std::shared_lock lock(m_devicesLock);
    auto found = m_volumesByMount.find(mountId);
    return found == m_volumesByMount.end() ? nullptr : found->second;
}

void FanotifyKernel::mountTableChanged()
{
    const std::set<std::uint64_t> present = mountIds(m_mountTable.get());
    if (present.empty())
        return;
    std::vector<std::pair<FanotifyDevice*, FanotifyDevice*>> gone;
    {
        std::unique_lock lock(m_devicesLock);
        for (auto it = m_volumesByMount.begin(); it != m_volumesByMount.end();) {
            if (present.count(it->first) != 0) {
                ++it;
                continue;
            }
            it->second->marked = false; // the kernel dropped the mark with the mount
            if (it->second->attachedTop != nullptr)
                gone.emplace_back(it->second->attachedTop, it->second);
            it = m_volumesByMount.erase(it);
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

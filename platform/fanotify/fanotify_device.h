#pragma once

// The kernel port's devices, shared by the event side (fanotify_kernel.cpp) and the
// marks side (fanotify_marks.cpp).
#include "driver/filter_extension.h"
#include "driver/kernel_port.h"
#include "platform/linux/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace vz::platform {

// Every Linux mount is named below its drive letter, network mounts too: the
// redirector forms of the driver's name building do not arise.
inline constexpr std::uint32_t FILE_DEVICE_DISK_FILE_SYSTEM = 0x08;
inline constexpr std::uint64_t kWatchedEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

// A device: the mount's own volume device (the "file system" below), or one of the
// driver's, which carries its FilterExtension.
class FanotifyDevice final : public driver::Device {
public:
    std::uint32_t deviceType() const override { return type; }
    driver::FilterExtension* filterExtension() override { return ours ? &extension : nullptr; }
    const driver::FastIoDispatch* fastIoDispatch() const override { return nullptr; }
    driver::Device* attachedDevice() const override { return attachedTop; }

    std::uint32_t type = FILE_DEVICE_DISK_FILE_SYSTEM;
    bool ours = false;
    std::string name;
    driver::FilterExtension extension;
    FanotifyDevice* attachedTop = nullptr;
    FanotifyDevice* attachedTo = nullptr;
    bool deleted = false;

    // A volume device (a file system) only. Its own lock guards root and rootFd, which
    // a change of the mount table may replace while an event is being named.
    dev_t device = 0;
    mutable std::mutex lock;
    std::string root;   // the drive's root; "/" for a file system without a letter
    // The root as found when the drive was attached, until its mark is made. Nothing of
    // the file system stays open after that: an open descriptor would make every
    // unmount of it fail as busy (a stick could not be taken out while the guard runs).
    UniqueFd rootFd;
    // Where the file system is mounted in this namespace (the drive's root, but for a
    // file system without a letter, named below "/"), and that mount's id.
    std::string mountPoint;
    std::uint64_t rootMount = 0;
    bool network = false;    // marked as a mount, as a network file system is
    bool unlettered = false; // served by the filter of the root file system's volume
    bool marked = false;
    // Its renames and links are reported (files of unwatched kinds may be remembered).
    std::atomic<bool> namesWatched { false };
    bool outsideGuardRoots = false; // said once
    // The reading of the mount table at which the file system was last found outside
    // VODAZEDAD_GUARD_ROOTS (0: never): it is looked at again only after a new reading.
    std::uint64_t refusedAtTable = 0;
};

// The name below the volume's root ("\\dir\\a.exe") of the file an event's descriptor
// is open on, found again through the volume's own mount: the open may have come
// through a bind mount, another mount namespace or an overlay's layer, whose paths mean
// nothing to the service.
// `mountId` is the id of the mount the descriptor is open on, where known.
std::optional<std::string> volumeFormName(int fd, const FanotifyDevice& volume, std::optional<std::uint64_t> mountId);

// An event's file as one statx call tells it: its status and the mount it was opened
// through.
struct EventFileStatus {
    struct stat status {};
    std::optional<std::uint64_t> mountId;
};
// False (errno set) where the call failed.
bool readEventFileStatus(int fd, EventFileStatus& into);

// The mount id of what `fd` is open on; whether it is the root of that mount and the
// device of its file system when asked.
std::optional<std::uint64_t> mountIdOf(int fd, bool* isMountRoot = nullptr, dev_t* device = nullptr);

} // namespace vz::platform

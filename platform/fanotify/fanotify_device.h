#pragma once

// The kernel port's devices, shared by the event side (fanotify_kernel.cpp) and the
// marks side (fanotify_marks.cpp).
#include "driver/filter_extension.h"
#include "driver/kernel_port.h"
#include "platform/linux/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/fanotify.h>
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

    // The mount's volume device only.
    std::uint64_t mountId = 0;
    std::string root;
    UniqueFd rootFd;
    bool marked = false;
    bool outsideGuardRoots = false; // said once
};

// The mount id of what `fd` is open on; whether it is the root of that mount and the
// device of its file system when asked.
std::optional<std::uint64_t> mountIdOf(int fd, bool* isMountRoot = nullptr, dev_t* device = nullptr);

} // namespace vz::platform

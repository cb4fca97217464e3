// The kernel's watch past the daemon's death: its permission group shared with the
// client, and a group a client kept taken over by the next daemon.
#include "platform/fanotify/fanotify_kernel.h"

#include "platform/fanotify/fanotify_device.h"
#include "platform/fanotify/unwatched_marks.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vz::platform {

UniqueFd FanotifyKernel::shareGroup() const
{
    return UniqueFd(::fcntl(m_group.get(), F_DUPFD_CLOEXEC, 0));
}

bool FanotifyKernel::takeGroup(UniqueFd group)
{
    // Only a fanotify group: its descriptor names the anonymous inode "[fanotify]".
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(group.get());
    const ssize_t length = group.valid() ? ::readlink(link.c_str(), target, sizeof target - 1) : -1;
    if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != "anon_inode:[fanotify]")
        return false;
    stopEvents();
    {
        std::lock_guard lock(m_opensLock);
        if (!m_heldOpens.empty())
            return false;
    }
    {
        std::unique_lock lock(m_devicesLock);
        for (auto& [device, volume] : m_volumesByDevice) {
            if (volume->marked)
                return false;
        }
    }
    // Blocking reads are not wanted: the reader polls.
    const int flags = ::fcntl(group.get(), F_GETFL);
    if (flags < 0 || ::fcntl(group.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    m_group = std::move(group);
    // The notes of unwatched files are kept in the permission group: the next ones go
    // into the group taken over (the guard-on forgets what the daemon before noted).
    m_unwatched = UnwatchedMarks::create(m_group.get());
    return true;
}

} // namespace vz::platform

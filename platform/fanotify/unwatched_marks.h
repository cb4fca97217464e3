#pragma once

#include "platform/linux/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace vz::platform {

// Files let through unexamined because of what they are (the kind their name gives
// and their content), remembered by the kernel only where no one but root can change
// their content or names (the driver asks FileObject::nameKeptByRoot first): an evictable ignore mark on the file
// for the permission event of opens, never of executions, on the permission group.
// Like a clean mark it does not survive a write. What else could make the file one
// that is examined is a new name: a rename, or a link (so only a file of one name is
// remembered). A notification group of its own reports both on the watched file
// systems, naming the file by its handle, and the mark of a file renamed or linked is
// taken off. Between a rename and the moment its report is read lies the one gap: an
// open in it passes as the file passed under its old name.
class UnwatchedMarks {
public:
    // Files remembered at most; when full every note goes and the count starts again.
    static constexpr std::size_t kMostFiles = 1 << 17;

    // The notification group (needs CAP_SYS_ADMIN and kernel 5.17); nullptr where the
    // kernel has none, and then nothing is remembered.
    static std::unique_ptr<UnwatchedMarks> create(int permissionGroup);
    // Whether the kernel lets a user link only files they own or may write
    // (fs.protected_hardlinks): elsewhere anyone could give a file of root's a second
    // name, and no file is remembered for its kind.
    static bool hardLinksProtected();

    // The notification group's descriptor, readable when reports wait.
    int descriptor() const { return m_group.get(); }
    // Starts or stops the reports of the file system `root` is on. False (errno set)
    // where it gives none (a file system without handles): remember nothing there.
    bool watchFileSystem(int root, bool watched);

    // The open file `fd` (with `status`) of the file system `device` passes for what
    // it is: its next opens need not be reported while it keeps its content and name.
    void remember(int fd, const struct stat& status, dev_t device);
    // Reads the reports waiting and takes off the marks of the files renamed or
    // linked. `openRoot` opens the root of a watched file system, to reach the file by
    // its handle. Where a file cannot be reached, every note goes.
    void readNameChanges(const std::function<UniqueFd(dev_t)>& openRoot);
    // Takes off every file's mark of the permission group, clean files' too. False
    // (errno set) when the kernel refused.
    bool forgetAll();

    std::size_t remembered() const;

    // Names given lately. Each read of the reports has a serial; the event reader
    // calls `permissionQueueEmpty` when a read of the permission events found none left,
    // and each permission event read afterwards carries the serial of that moment
    // (`serialNow`): every event of that read was queued after it.
    std::uint64_t serialNow() const;
    void permissionQueueEmpty(std::uint64_t serialAtRead);
    // Whether the file open as `fd` got a new name (a rename or a link) in a report read
    // with a serial after `since`, or reports were lost then: the name the kernel gives
    // it now may not be the one its open named. Reads the reports waiting first.
    bool renamedSince(int fd, std::uint64_t since, const std::function<UniqueFd(dev_t)>& openRoot);

private:
    UnwatchedMarks(int permissionGroup, UniqueFd group) : m_permissionGroup(permissionGroup), m_group(std::move(group)), m_linksProtected(hardLinksProtected()) {}
    bool forgetAllLocked();
    // False where the file could not be reached.
    bool takeOff(const std::string& key, dev_t device, const std::function<UniqueFd(dev_t)>& openRoot);

    const int m_permissionGroup;
    UniqueFd m_group;
    // Read at the start: without it nothing is remembered for its kind.
    const bool m_linksProtected;
    mutable std::mutex m_lock;
    // Remembered files by key, with their file system. A key stays after the kernel
    // dropped its mark (a write, an eviction): taking off a mark that is gone is no
    // harm.
    std::unordered_map<std::string, dev_t> m_files;
    // Files named lately, with the serial of the read that reported them; those
    // reported before the permission queue was last seen empty are let go.
    std::uint64_t m_serial = 0;
    std::uint64_t m_emptyAt = 0;
    std::uint64_t m_lostAt = 0;
    std::unordered_map<std::string, std::uint64_t> m_namedLately;
};

} // namespace vz::platform

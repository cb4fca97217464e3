#include "platform/fanotify/unwatched_marks.h"

#include "platform/fanotify/clean_marks.h"
#include "platform/fanotify/fanotify_events.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr std::uint64_t kNameChanges = FAN_CREATE | FAN_MOVED_TO;

} // namespace

bool UnwatchedMarks::hardLinksProtected()
{
    const UniqueFd setting(::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
    char value = 0;
    return setting.valid() && ::read(setting.get(), &value, 1) == 1 && value == '1';
}

std::unique_ptr<UnwatchedMarks> UnwatchedMarks::create(int permissionGroup)
{
    // The default queue: when it overflows, reports were lost and every note goes.
    UniqueFd group(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME_TARGET | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC));
    if (!group.valid())
        return nullptr;
    return std::unique_ptr<UnwatchedMarks>(new UnwatchedMarks(permissionGroup, std::move(group)));
}

bool UnwatchedMarks::watchFileSystem(int root, bool watched)
{
    const unsigned flags = (watched ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_FILESYSTEM;
    return ::fanotify_mark(m_group.get(), flags, kNameChanges, root, nullptr) == 0;
}

void UnwatchedMarks::remember(int fd, const struct stat& status, dev_t device)
{
    // A second name may be one that is examined.
    if (!m_linksProtected || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return;
    std::optional<std::string> key = fileKeyOf(fd);
    if (!key)
        return;
    // The key before the mark, under the lock a forget takes: no mark is ever without
    // its key.
    std::lock_guard lock(m_lock);
    if (m_files.size() >= kMostFiles && !forgetAllLocked())
        return;
    auto [entry, added] = m_files.emplace(std::move(*key), device);
    if (::fanotify_mark(m_permissionGroup, FAN_MARK_ADD | FAN_MARK_IGNORE | FAN_MARK_EVICTABLE, FAN_OPEN_PERM, fd, nullptr) != 0) {
        if (added)
            m_files.erase(entry);
        return;
    }
    // The kind was told from the file as it was at the open (its first bytes read
    // after its status): a write since then found no mark to clear.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || contentStampOf(now) != contentStampOf(status)) {
        if (::fanotify_mark(m_permissionGroup, FAN_MARK_REMOVE | FAN_MARK_IGNORE, FAN_OPEN_PERM, fd, nullptr) != 0) {
            // ENOENT: the write came after the mark and cleared it already.
        }
    }
}

bool UnwatchedMarks::takeOff(const std::string& key, dev_t device, const std::function<UniqueFd(dev_t)>& openRoot)
{
    const std::size_t fsidSize = sizeof(__kernel_fsid_t);
    if (key.size() < fsidSize + sizeof(std::int32_t) || key.size() - fsidSize - sizeof(std::int32_t) > MAX_HANDLE_SZ)
        return false;
    const UniqueFd root = openRoot(device);
    if (!root.valid())
        return false;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = static_cast<unsigned>(key.size() - fsidSize - sizeof(std::int32_t));
    std::memcpy(&handle->handle_type, key.data() + fsidSize, sizeof(std::int32_t));
    std::memcpy(handle->f_handle, key.data() + fsidSize + sizeof(std::int32_t), handle->handle_bytes);
    // A path descriptor opens nothing: no event, no access.
    const UniqueFd file(::open_by_handle_at(root.get(), handle, O_PATH | O_CLOEXEC));
    if (!file.valid())
        return errno == ESTALE; // the file is gone, and its mark with it
    // fanotify_mark takes no path descriptor, but the path of one through /proc.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.get());
    if (::fanotify_mark(m_permissionGroup, FAN_MARK_REMOVE | FAN_MARK_IGNORE, FAN_OPEN_PERM, AT_FDCWD, path) != 0)
        return errno == ENOENT; // no mark left: written or evicted
    return true;
}

void UnwatchedMarks::readNameChanges(const std::function<UniqueFd(dev_t)>& openRoot)
{
    std::array<std::uint8_t, 16 * 1024> buffer;
    {
        std::lock_guard lock(m_lock);
        ++m_serial;
    }
    for (;;) {
        const ssize_t got = ::read(m_group.get(), buffer.data(), buffer.size());
        if (got <= 0)
            return;
        const NameChangeBatch batch = parseNameChanges(std::span(buffer.data(), static_cast<std::size_t>(got)));
        std::lock_guard lock(m_lock);
        bool lost = batch.overflowed || batch.malformed;
        if (lost || m_namedLately.size() + batch.files.size() > kMostFiles)
            m_lostAt = m_serial;
        else {
            for (const std::string& key : batch.files)
                m_namedLately[key] = m_serial;
        }
        for (const std::string& key : batch.files) {
            if (lost)
                break;
            auto found = m_files.find(key);
            if (found == m_files.end())
                continue; // a new file, most often
            const dev_t device = found->second;
            m_files.erase(found);
            lost = !takeOff(key, device, openRoot);
        }
        if (lost && !forgetAllLocked())
            std::fprintf(stderr, "QelAVMon: the notes of files of unwatched kinds could not be taken off: %s\n", std::strerror(errno));
    }
}

bool UnwatchedMarks::forgetAll()
{
    std::lock_guard lock(m_lock);
    return forgetAllLocked();
}

bool UnwatchedMarks::forgetAllLocked()
{
    m_files.clear();
    return forgetExaminedCleanMarks(m_permissionGroup);
}

std::uint64_t UnwatchedMarks::serialNow() const
{
    std::lock_guard lock(m_lock);
    return m_serial;
}

void UnwatchedMarks::permissionQueueEmpty(std::uint64_t serialAtRead)
{
    std::lock_guard lock(m_lock);
    if (serialAtRead <= m_emptyAt)
        return;
    m_emptyAt = serialAtRead;
    std::erase_if(m_namedLately, [this](const auto& named) { return named.second <= m_emptyAt; });
}

bool UnwatchedMarks::renamedSince(int fd, std::uint64_t since, const std::function<UniqueFd(dev_t)>& openRoot)
{
    // A rename after the open was reported before this read: the report comes with the
    // rename, and the open came before this moment.
    readNameChanges(openRoot);
    {
        std::lock_guard lock(m_lock);
        if (m_lostAt > since)
            return true;
        if (m_namedLately.empty())
            return false;
    }
    const std::optional<std::string> key = fileKeyOf(fd);
    std::lock_guard lock(m_lock);
    if (!key)
        return true;
    const auto named = m_namedLately.find(*key);
    return named != m_namedLately.end() && named->second > since;
}

std::size_t UnwatchedMarks::remembered() const
{
    std::lock_guard lock(m_lock);
    return m_files.size();
}

} // namespace vz::platform

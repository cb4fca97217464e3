#include "platform/fanotify/clean_marks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

namespace vz::platform {

namespace {

constexpr std::uint64_t kOpenEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

bool sameAsExamined(int file, const driver::ContentStamp& asExamined)
{
    struct stat status {};
    return ::fstat(file, &status) == 0 && contentStampOf(status) == asExamined;
}

// Whether the group has an ignore mark on the file. The kernel answers an update that
// would turn a mark placed with FAN_MARK_IGNORE into one of the older kind with EEXIST
// and changes nothing. Where there is no mark that update places an ignore mark of
// the older kind, of the same meaning (the same events, cleared by a write), which
// is taken off again: the answer is "none" either way.
bool hasIgnoreMark(int group, int file)
{
    if (::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK | FAN_MARK_EVICTABLE, kOpenEvents, file, nullptr) != 0)
        return errno == EEXIST;
    if (::fanotify_mark(group, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, kOpenEvents, file, nullptr) != 0) {
        // ENOENT: none was placed (the file is open for writing).
    }
    return false;
}

} // namespace

driver::ContentStamp contentStampOf(const struct stat& status)
{
    return { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec };
}

CleanMark markExaminedClean(int group, int file, const driver::ContentStamp& asExamined)
{
    // Without FAN_MARK_IGNORED_SURV_MODIFY: a write or truncate clears the mark.
    if (::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_IGNORE | FAN_MARK_EVICTABLE, kOpenEvents, file, nullptr) != 0)
        return CleanMark::Failed;
    if (!hasIgnoreMark(group, file))
        return CleanMark::NotTaken;
    // A write between the examination and the mark found no mark to clear.
    if (sameAsExamined(file, asExamined))
        return CleanMark::Placed;
    if (::fanotify_mark(group, FAN_MARK_REMOVE | FAN_MARK_IGNORE, kOpenEvents, file, nullptr) != 0) {
        // ENOENT: the change came after the mark and cleared it already.
    }
    return CleanMark::Changed;
}

bool forgetExaminedCleanMarks(int group)
{
    // Without FAN_MARK_FILESYSTEM or FAN_MARK_MOUNT a flush takes the marks of files
    // and folders only: the guard's own marks are on file systems and mounts.
    return ::fanotify_mark(group, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) == 0;
}

} // namespace vz::platform

#pragma once

#include "driver/kernel_port.h"

#include <sys/stat.h>

namespace vz::platform {

// How a note that a file was found clean went.
enum class CleanMark {
    Placed,
    // The file changed between its examination and the mark: the mark is taken off
    // again (or the change already cleared it).
    Changed,
    // The kernel placed none, as it does while any process has the file open for
    // writing: the file is asked about at its next open.
    NotTaken,
    // The kernel refused it (no such marks before 6.0): the file is asked about again.
    Failed,
};

// The stamp of a file from its status.
driver::ContentStamp contentStampOf(const struct stat& status);

// Notes on the fanotify group `group` that the file open as `file` (an event's
// descriptor) was found clean as `asExamined`: an evictable ignore mark on its inode
// for the permission events of opens. It does not survive a modification, so the
// file's first write or truncate clears it and its next open is reported again; the
// kernel drops it with the inode from its cache. The kernel quietly places none while
// any process has the file open for writing: whether it took is asked afterwards.
CleanMark markExaminedClean(int group, int file, const driver::ContentStamp& asExamined);

// Takes every inode mark of the group off; the file-system and mount marks stay.
// False (errno set) when the kernel refused.
bool forgetExaminedCleanMarks(int group);

} // namespace vz::platform

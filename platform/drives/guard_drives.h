#pragma once

#include "common/drives.h"
#include "common/result.h"
#include "platform/drives/mount_table_drives.h"

#include <mutex>
#include <string>
#include <vector>

namespace vz::platform {

// The guard's drive letters. The guard daemon letters the mount table with letters that
// stay (StableDriveLetters) and publishes them in a small file beside its control
// device; the guard service reads that file to turn the driver's names back into paths,
// so that both always mean the same file system by the same letter.

// "<runtime folder>/driver/drives".
std::string guardDrivesPath();

// Writes the lettered drives to `path` (a new file renamed over the old one, so a
// reader never sees half of it). One line per drive: letter, drive-type number,
// device number and root, the root with the mount table's octal escapes.
Result<void> publishDrives(const std::string& path, const std::vector<Drive>& drives);
// The drives of such a file; an error when it is missing or not of that form.
Result<std::vector<Drive>> readPublishedDrives(const std::string& path);

// The daemon's drive table: the mount table with stable letters, read again by
// refresh() when the mount table changes. Thread-safe.
class GuardDrives final : public DriveTable {
public:
    explicit GuardDrives(MountTableDrives source = MountTableDrives());

    // The lettered drives as of the last refresh (the first is made here).
    std::vector<Drive> drives() const override;
    // Local file systems beyond Z: (they have no letter but are watched all the same).
    std::vector<Drive> unlettered() const;
    // Reads the mount table again; true when a letter, root or unlettered file system
    // changed. An unreadable table changes nothing.
    bool refresh();

private:
    MountTableDrives m_source;
    mutable std::mutex m_lock;
    StableDriveLetters m_letters;
    StableDriveLetters::Table m_table;
};

// The service's drive table: the letters the daemon published, or, while there is no
// such file (no daemon yet), the mount table's own. The file is read again only when
// it has been replaced, so asking for every request costs one stat.
class PublishedDrives final : public DriveTable {
public:
    explicit PublishedDrives(std::string path = guardDrivesPath(), MountTableDrives fallback = MountTableDrives());
    std::vector<Drive> drives() const override;

private:
    std::string m_path;
    MountTableDrives m_fallback;
    mutable std::mutex m_lock;
    mutable std::string m_readIdentity; // device, inode, size and change time of the file read
    mutable std::vector<Drive> m_read;
};

} // namespace vz::platform

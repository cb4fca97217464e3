#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vz {

// The drive types the system knows, with the numbers drive-type queries return.
enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// One lettered drive: a mounted local or remote file system.
struct Drive {
    char letter = 'C';       // 'C' is always "/"; the others follow in mount-point order (StableDriveLetters: see there)
    std::string root;        // the mount point with one final "/" ("/", "/home/", "/media/usb/")
    DriveType type = DriveType::Fixed;
    std::uint64_t device = 0; // the file system's device number, for staying on it in a walk
};

// One line of the mount table as the drive table needs it.
struct MountEntry {
    std::string mountPoint;  // unescaped
    std::string fileSystem;  // "ext4", "tmpfs", "nfs4", "fuse.sshfs", ...
    std::string source;      // "/dev/sda1", "server:/export", ...
    std::uint64_t device = 0;
    bool removableDevice = false; // the backing block device says it is removable
    bool opticalDevice = false;   // the backing block device is an optical drive
};

// Letters the mount table: "/" is C:, the other mount points follow in sorted order
// from D: up to Z:. Pseudo file systems get no letter, and neither does a second mount
// of a file system that already has one (a bind mount), so a whole-system scan tests
// every file once.
std::vector<Drive> letterDrives(std::vector<MountEntry> mounts);

// Letters that stay with their file systems while others come and go (the guard
// daemon's, which the service reads back). The first table is lettered as letterDrives
// letters it. Afterwards a file system keeps its letter as long as any mount of it is
// visible, and its root while that is still one of its mounts; a new file system takes
// the free letter that has been free longest (never-used letters first, in order), so a
// letter is not soon handed on; when a file system's mounts are all gone its letter is
// free. Local file systems that find no letter are listed apart.
class StableDriveLetters {
public:
    struct Table {
        std::vector<Drive> lettered;   // by letter
        std::vector<Drive> unlettered; // letter '\0'; local file systems only
    };
    Table update(std::vector<MountEntry> mounts);

private:
    char freeLetter() const;

    bool m_first = true;
    std::map<std::pair<std::uint64_t, std::string>, Drive> m_lettered;
    std::array<std::uint64_t, 26> m_freedAt {}; // 0: never used
    std::uint64_t m_frees = 0;
};

// The drive-type rules: CD-ROM for iso9660/udf or an optical device, RAM disk for
// tmpfs/ramfs, remote for network file systems, removable when the device says so,
// fixed otherwise.
DriveType driveTypeOf(const MountEntry& mount);
// Pseudo file systems hold no files to scan: they get no letter and a walk does not
// enter them. By the mount table's name, or by the type statfs answers for a folder.
bool isPseudoFileSystem(const std::string& fileSystem);
bool isPseudoFileSystemType(std::uint64_t statfsType);

// The bit mask of lettered drives (bit 0 is A:), as the logical-drive query answers.
std::uint32_t logicalDriveMask(const std::vector<Drive>& drives);

// The machine's drive table (read from the mount table by the platform adapter).
class DriveTable {
public:
    virtual ~DriveTable() = default;
    virtual std::vector<Drive> drives() const = 0;
};

} // namespace vz

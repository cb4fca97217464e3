/*
 * Tests the drive lettering: letterDrives turns a mount table into lettered drives, root first as
 * C: and the rest from D: in mount-point order, dropping pseudo file systems, repeat mounts of one
 * device and hidden mounts, and giving each drive a type. logicalDriveMask and the type rules are
 * checked alone, and StableDriveLetters is fed one table after another to show letters kept, freed
 * and handed on.
 */
#include "common/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

namespace vz {

namespace {

// Every entry defaults to the same source; the device number is what marks two mounts as one file
// system in the bind-mount cases.
MountEntry mount(std::string point, std::string fs, std::uint64_t device, std::string source = "/dev/sda1")
{
    MountEntry m;
    m.mountPoint = std::move(point);
    m.fileSystem = std::move(fs);
    m.source = std::move(source);
    m.device = device;
    return m;
}

// Takes and returns a copy, so flags nest as removable(optical(...)).
MountEntry removable(MountEntry m)
{
    m.removableDevice = true;
    return m;
}

MountEntry optical(MountEntry m)
{
    m.opticalDevice = true;
    return m;
}

// "C:/ 3|D:/home/ 3" : letter, root and drive-type number of every drive.
std::string shown(const std::vector<Drive>& drives)
{
    std::string out;
    for (const auto& d : drives) {
        if (!out.empty())
            out += "|";
        // The type prints as its number: the cases below read 2 for removable, 3 fixed, 4 remote,
        // 5 CD-ROM and 6 RAM disk.
        out += std::string(1, d.letter) + ":" + d.root + " " + std::to_string(static_cast<unsigned>(d.type));
    }
    return out;
}

} // namespace

TEST(DriveLettering, MountTablesGiveTheExpectedDrives)
{
    // Each case is a whole table and the drives expected in letter order; every root gains a final
    // "/", so "/mnt/" and "/mnt" are one point.
    struct Case {
        // Bind mounts share a device: of those, only the one first in mount-point order is
        // lettered, and a second mount of the root's device is dropped too.
        const char* what;
        // Entries listed later count as mounted later: a second mount at one point replaces the
        // first, and a mount under a point is hidden when that point is mounted over after it,
        // visible when mounted after the over-mount.
        std::vector<MountEntry> table;
        // Sorting is by mount point, so "/net/nine" takes E: before "/net/smb", and "/mnt/ab" is
        // no child of "/mnt/a".
        const char* drives;
    } cases[] = {
        { "root alone", { mount("/", "ext4", 1) }, "C:/ 3" },
        { "root listed last is still C:, others sorted from D:",
          { mount("/srv", "ext4", 2, "/dev/sdb1"), mount("/home", "ext4", 3, "/dev/sdc1"), mount("/", "ext4", 1) },
          "C:/ 3|D:/home/ 3|E:/srv/ 3" },
        { "pseudo file systems get no letter",
          { mount("/", "ext4", 1), mount("/proc", "proc", 10, "proc"), mount("/sys", "sysfs", 11, "sysfs"),
            mount("/sys/fs/cgroup", "cgroup2", 12, "cgroup2"), mount("/dev/pts", "devpts", 13, "devpts"),
            mount("/dev", "devtmpfs", 14, "udev"), mount("/dev/mqueue", "mqueue", 15, "mqueue"),
            mount("/sys/kernel/debug", "debugfs", 16, "debugfs"), mount("/home", "ext4", 2, "/dev/sda2") },
          "C:/ 3|D:/home/ 3" },
        { "tmpfs and ramfs are RAM disks",
          { mount("/", "ext4", 1), mount("/tmp", "tmpfs", 20, "tmpfs"), mount("/mnt/ram", "ramfs", 21, "ramfs") },
          "C:/ 3|D:/mnt/ram/ 6|E:/tmp/ 6" },
        { "network file systems are remote",
          { mount("/", "ext4", 1), mount("/net/nfs", "nfs4", 30, "server:/export"),
            mount("/net/smb", "cifs", 31, "//server/share"), mount("/net/ssh", "fuse.sshfs", 32, "me@host:"),
            mount("/net/nine", "9p", 33, "host0") },
          "C:/ 3|D:/net/nfs/ 4|E:/net/nine/ 4|F:/net/smb/ 4|G:/net/ssh/ 4" },
        { "iso9660, udf and optical devices are CD-ROMs",
          { mount("/", "ext4", 1), mount("/media/cd", "iso9660", 40, "/dev/sr0"),
            mount("/media/dvd", "udf", 41, "/dev/sr1"), optical(mount("/media/disc", "ext2", 42, "/dev/sr2")) },
          "C:/ 3|D:/media/cd/ 5|E:/media/disc/ 5|F:/media/dvd/ 5" },
        { "a removable device is removable, an optical one stays a CD-ROM",
          { mount("/", "ext4", 1), removable(mount("/media/usb", "vfat", 50, "/dev/sdb1")),
            removable(optical(mount("/media/cd", "iso9660", 51, "/dev/sr0"))) },
          "C:/ 3|D:/media/cd/ 5|E:/media/usb/ 2" },
        { "a bind mount of a lettered file system gets no letter",
          { mount("/", "ext4", 1), mount("/data", "ext4", 2, "/dev/sdb1"), mount("/srv/data", "ext4", 2, "/dev/sdb1"),
            mount("/var/www", "ext4", 1, "/dev/sda1") },
          "C:/ 3|D:/data/ 3" },
        { "the bind mount that sorts first keeps the letter",
          { mount("/", "ext4", 1), mount("/z/data", "ext4", 2, "/dev/sdb1"), mount("/a/data", "ext4", 2, "/dev/sdb1") },
          "C:/ 3|D:/a/data/ 3" },
        { "a mount point mounted over again shows its last mount",
          { mount("/", "ext4", 1), mount("/mnt", "ext4", 2, "/dev/sdb1"), mount("/mnt", "tmpfs", 3, "tmpfs") },
          "C:/ 3|D:/mnt/ 6" },
        { "a mount under an over-mounted point is hidden",
          { mount("/", "ext4", 1), mount("/mnt", "ext4", 2, "/dev/sdb1"), mount("/mnt/inner", "ext4", 4, "/dev/sdc1"),
            mount("/mnt", "tmpfs", 3, "tmpfs") },
          "C:/ 3|D:/mnt/ 6" },
        { "a mount under a parent mounted over later is hidden",
          { mount("/", "ext4", 1), mount("/mnt/inner", "ext4", 4, "/dev/sdc1"), mount("/mnt", "tmpfs", 3, "tmpfs") },
          "C:/ 3|D:/mnt/ 6" },
        { "a mount made after its parent's over-mount is visible",
          { mount("/", "ext4", 1), mount("/mnt", "tmpfs", 3, "tmpfs"), mount("/mnt/inner", "ext4", 4, "/dev/sdc1") },
          "C:/ 3|D:/mnt/ 6|E:/mnt/inner/ 3" },
        { "a similar name is no parent",
          { mount("/", "ext4", 1), mount("/mnt/a", "ext4", 4, "/dev/sdc1"), mount("/mnt/ab", "ext4", 5, "/dev/sdd1") },
          "C:/ 3|D:/mnt/a/ 3|E:/mnt/ab/ 3" },
        { "mount points with a final slash are the same point",
          { mount("/", "ext4", 1), mount("/mnt/", "ext4", 2, "/dev/sdb1"), mount("/mnt", "tmpfs", 3, "tmpfs") },
          "C:/ 3|D:/mnt/ 6" },
        { "no root: letters still start at D:", { mount("/data", "ext4", 2, "/dev/sdb1") }, "D:/data/ 3" },
    };
    // A table without "/" leaves C: unused and starts at D:.
    for (const auto& c : cases)
        EXPECT_EQ(shown(letterDrives(c.table)), c.drives) << c.what;
}

// Thirty mounts plus root give 31 file systems for the 24 letters C: to Z:.
TEST(DriveLettering, MoreMountsThanLettersStopAtZ)
{
    std::vector<MountEntry> table;
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/m/%02d", i);
        table.push_back(mount(name, "ext4", 100 + static_cast<std::uint64_t>(i)));
    }
    table.push_back(mount("/", "ext4", 1)); // listed last
    auto drives = letterDrives(table);
    // Root takes C:, then /m/00 to /m/22 take D: to Z:; /m/23 to /m/29 get no drive from
    // letterDrives.
    ASSERT_EQ(drives.size(), 24u); // C: to Z:
    EXPECT_EQ(drives.front().letter, 'C');
    EXPECT_EQ(drives.front().root, "/");
    EXPECT_EQ(drives[1].root, "/m/00/");
    EXPECT_EQ(drives.back().letter, 'Z');
    EXPECT_EQ(drives.back().root, "/m/22/");
    // Index i holds letter 'C' + i: no letter is skipped.
    for (std::size_t i = 1; i < drives.size(); ++i)
        EXPECT_EQ(drives[i].letter, static_cast<char>('C' + i));
    EXPECT_EQ(logicalDriveMask(drives), 0x03FFFFFCu); // bits C (2) to Z (25)
}

TEST(DriveLettering, DeviceNumbersTravelWithTheDrives)
{
    // The device field reaches each drive unchanged, root's at index 0.
    auto drives = letterDrives({ mount("/", "ext4", 0x801), mount("/home", "xfs", 0x802, "/dev/sda2") });
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].device, 0x801u);
    EXPECT_EQ(drives[1].device, 0x802u);
}

TEST(DriveLettering, LogicalDriveMaskHasOneBitPerLetter)
{
    // Bit n stands for letter 'A' + n: C, D and F set bits 2, 3 and 5, 4 + 8 + 32 = 0x2C, and Z
    // sets bit 25.
    struct Case {
        std::vector<char> letters;
        std::uint32_t mask;
    } cases[] = {
        { {}, 0u },
        { { 'C' }, 0x4u },
        { { 'C', 'D', 'F' }, 0x2Cu },
        { { 'Z' }, 0x02000000u },
    };
    for (const auto& c : cases) {
        std::vector<Drive> drives;
        // Only the letters matter to the mask; root, type and device are the same for all.
        for (char l : c.letters)
            drives.push_back(Drive { l, "/", DriveType::Fixed, 0 });
        EXPECT_EQ(logicalDriveMask(drives), c.mask);
    }
}

// The cases show an optical device or a CD file system winning over the removable flag, and the
// removable flag winning over a local file system's Fixed; tmpfs, ramfs and the network names give
// RAM disk and remote with neither flag set.
TEST(DriveLettering, DriveTypeRulesInOrder)
{
    struct Case {
        const char* fs;
        bool removable;
        bool optical;
        DriveType type;
    } cases[] = {
        { "ext4", false, false, DriveType::Fixed },
        { "ext4", true, false, DriveType::Removable },
        { "vfat", false, true, DriveType::CdRom },
        { "iso9660", true, false, DriveType::CdRom },
        { "udf", false, false, DriveType::CdRom },
        { "tmpfs", false, false, DriveType::RamDisk },
        { "ramfs", false, false, DriveType::RamDisk },
        { "nfs", false, false, DriveType::Remote },
        { "smb3", false, false, DriveType::Remote },
        { "fuse.sshfs", false, false, DriveType::Remote },
        { "btrfs", false, false, DriveType::Fixed },
    };
    for (const auto& c : cases) {
        // Mount point and device stay fixed, so only the file system and the flags vary.
        MountEntry m = mount("/x", c.fs, 7);
        m.removableDevice = c.removable;
        m.opticalDevice = c.optical;
        EXPECT_EQ(driveTypeOf(m), c.type) << c.fs;
    }
    for (const char* fs : { "proc", "sysfs", "cgroup2", "devpts", "debugfs", "tracefs", "mqueue" })
        EXPECT_TRUE(isPseudoFileSystem(fs)) << fs;
    // tmpfs and overlay count as real file systems, not pseudo ones.
    for (const char* fs : { "ext4", "tmpfs", "nfs4", "vfat", "overlay" })
        EXPECT_FALSE(isPseudoFileSystem(fs)) << fs;
    // The same list by the type statfs answers (linux/magic.h): proc, sysfs, cgroup2,
    // devpts, debugfs, tracefs, securityfs, bpf are pseudo; ext4, tmpfs (which devtmpfs
    // answers too), nfs, xfs, btrfs and an unknown 0 are not.
    for (std::uint64_t type : { 0x9fa0ull, 0x62656572ull, 0x63677270ull, 0x1cd1ull, 0x64626720ull, 0x74726163ull, 0x73636673ull, 0xcafe4a11ull })
        EXPECT_TRUE(isPseudoFileSystemType(type)) << std::hex << type;
    for (std::uint64_t type : { 0xef53ull, 0x01021994ull, 0x6969ull, 0x58465342ull, 0x9123683eull, 0ull })
        EXPECT_FALSE(isPseudoFileSystemType(type)) << std::hex << type;
}

// A drive keeps its letter while others come and go: one table after the other, as the
// guard daemon sees the mount table change.
TEST(StableDriveLetters, ADriveKeepsItsLetterWhileOthersComeAndGo)
{
    // Six mounts reused across the steps; each update sees that step's whole table.
    const MountEntry root = mount("/", "ext4", 1);
    const MountEntry home = mount("/home", "ext4", 2, "/dev/sda2");
    const MountEntry usb = removable(mount("/media/usb", "vfat", 3, "/dev/sdb1"));
    const MountEntry early = mount("/a", "tmpfs", 4, "tmpfs"); // sorts before every other
    const MountEntry bind = mount("/b", "ext4", 2, "/dev/sda2"); // a second mount of /home's file system
    // A second tmpfs whose mount point sorts after every other.
    const MountEntry later = mount("/z", "tmpfs", 5, "tmpfs");
    struct Step {
        const char* what;
        std::vector<MountEntry> table;
        std::string drives;
    };
    // Steps run in order on one StableDriveLetters: /a gets F:, the next unused letter, though it
    // sorts first; /b shares /home's device and gets nothing while /home stands; the USB stick
    // going frees E:, yet /z gets G:; /home going leaves D: at /b, the other mount of that device;
    // the stick coming back gets H:, the next never-used letter.
    const Step steps[] = {
        { "the first table is lettered as the mount table is", { root, usb, home }, "C:/ 3|D:/home/ 3|E:/media/usb/ 2" },
        { "a mount that sorts first takes a new letter; none moves", { root, usb, home, early }, "C:/ 3|D:/home/ 3|E:/media/usb/ 2|F:/a/ 6" },
        { "a second mount of a lettered file system gets none, and sorting first moves no root", { root, usb, home, early, bind }, "C:/ 3|D:/home/ 3|E:/media/usb/ 2|F:/a/ 6" },
        { "a file system that goes frees its letter; the others stay", { root, home, early, bind }, "C:/ 3|D:/home/ 3|F:/a/ 6" },
        { "a new file system takes a never-used letter, not the one just freed", { root, home, early, bind, later }, "C:/ 3|D:/home/ 3|F:/a/ 6|G:/z/ 6" },
        { "a drive whose root goes keeps its letter at its other mount", { root, early, bind, later }, "C:/ 3|D:/b/ 3|F:/a/ 6|G:/z/ 6" },
        { "the file system coming back finds its letter taken and gets another", { root, usb, early, bind, later }, "C:/ 3|D:/b/ 3|F:/a/ 6|G:/z/ 6|H:/media/usb/ 2" },
    };
    // One object across all steps: the letters handed out earlier are kept in it.
    StableDriveLetters letters;
    for (const Step& step : steps) {
        const StableDriveLetters::Table table = letters.update(step.table);
        EXPECT_EQ(shown(table.lettered), step.drives) << step.what;
        // All fit within Z:, so nothing is left unlettered.
        EXPECT_TRUE(table.unlettered.empty()) << step.what;
    }
}

// Root and /m/00 to /m/22 fill C: to Z:, so no never-used letter is left for the newcomers.
TEST(StableDriveLetters, LettersAreHandedOnOnlyWhenNoNeverUsedOneIsLeftAndThenTheLongestFree)
{
    std::vector<MountEntry> table { mount("/", "ext4", 1) };
    for (int i = 0; i < 23; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/m/%02d", i);
        table.push_back(mount(name, "ext4", 100 + static_cast<std::uint64_t>(i)));
    }
    StableDriveLetters letters;
    ASSERT_EQ(letters.update(table).lettered.back().letter, 'Z');
    // /m/05 (I:) goes first, then /m/01 (E:): a newcomer gets I:, the next E:.
    auto without = [&](std::vector<std::string> gone) {
        std::vector<MountEntry> left;
        for (const MountEntry& m : table) {
            if (std::find(gone.begin(), gone.end(), m.mountPoint) == gone.end())
                left.push_back(m);
        }
        return left;
    };
    // Separate updates make /m/05's letter I: free longer than /m/01's E:.
    letters.update(without({ "/m/05" }));
    table = without({ "/m/05", "/m/01" });
    letters.update(table);
    table.push_back(mount("/n/1", "tmpfs", 201, "tmpfs"));
    auto drives = letters.update(table).lettered;
    // The list is in letter order with E: missing (C, D, F, G, H, I), so I: sits at index 'I' -
    // 'C' - 1 = 5.
    EXPECT_EQ(drives[static_cast<std::size_t>('I' - 'C') - 1].root, "/n/1/") << shown(drives);
    table.push_back(mount("/n/0", "tmpfs", 200, "tmpfs"));
    drives = letters.update(table).lettered;
    // With E: in use again the list has no gap before it, so E: sits at 'E' - 'C' = 2.
    EXPECT_EQ(drives[static_cast<std::size_t>('E' - 'C')].root, "/n/0/") << shown(drives);
}

// Letters stop at Z:, but a local file system beyond them is still listed (the guard
// watches it); a network one beyond them is not.
TEST(StableDriveLetters, FileSystemsBeyondZAreListedUnletteredUnlessRemote)
{
    // Root and 26 mounts make 27 local file systems, three more than the 24 letters; an NFS mount
    // and proc are added beyond them.
    std::vector<MountEntry> table { mount("/", "ext4", 1) };
    for (int i = 0; i < 26; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/m/%02d", i);
        table.push_back(mount(name, "ext4", 100 + static_cast<std::uint64_t>(i)));
    }
    table.push_back(mount("/net", "nfs4", 300, "server:/export"));
    table.push_back(mount("/proc", "proc", 301, "proc"));
    StableDriveLetters letters;
    const auto first = letters.update(table);
    // Root and /m/00 to /m/22 take C: to Z:.
    EXPECT_EQ(first.lettered.size(), 24u);
    // Unlettered drives carry letter '\0', so shown prints a NUL before each ":"; /net is remote
    // and /proc pseudo, and neither is listed.
    EXPECT_EQ(shown(first.unlettered), std::string(1, '\0') + ":/m/23/ 3|" + std::string(1, '\0') + ":/m/24/ 3|" + std::string(1, '\0') + ":/m/25/ 3");
    // One lettered file system goes: the first unlettered one (in mount-point order) takes its letter.
    table.erase(table.begin() + 1); // /m/00, D:
    const auto second = letters.update(table);
    // lettered is in letter order, so index 1 is D: right after root's C:.
    EXPECT_EQ(second.lettered[1].letter, 'D');
    EXPECT_EQ(second.lettered[1].root, "/m/23/");
    // /m/24 and /m/25 stay unlettered.
    EXPECT_EQ(second.unlettered.size(), 2u);
}

} // namespace vz

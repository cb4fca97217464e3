#include "common/drives.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace vz {

namespace {

std::string withSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

bool startsWith(const std::string& s, std::string_view p)
{
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

} // namespace

namespace {

// The file systems that hold no files to scan: the kernel's views of processes,
// devices and its own state. Each with the type statfs answers for it, where it has
// one of its own (linux/magic.h); devtmpfs answers tmpfs's type and is known by its
// name in the mount table only.
struct PseudoFileSystem {
    std::string_view name;
    std::uint64_t type;
};
constexpr PseudoFileSystem PseudoFileSystems[] = {
    { "proc", 0x9fa0 }, { "sysfs", 0x62656572 }, { "cgroup", 0x27e0eb }, { "cgroup2", 0x63677270 }, { "devpts", 0x1cd1 },
    { "debugfs", 0x64626720 }, { "tracefs", 0x74726163 }, { "mqueue", 0x19800202 }, { "securityfs", 0x73636673 },
    { "pstore", 0x6165676c }, { "bpf", 0xcafe4a11 }, { "configfs", 0x62656570 }, { "fusectl", 0x65735543 },
    { "hugetlbfs", 0x958458f6 }, { "autofs", 0x0187 }, { "binfmt_misc", 0x42494e4d }, { "efivarfs", 0xde5e81e4 },
    { "selinuxfs", 0xf97cff8c }, { "devtmpfs", 0 }, { "nsfs", 0x6e736673 }, { "rpc_pipefs", 0x67596969 },
    { "nfsd", 0x6e667364 }, { "sockfs", 0x534f434b }, { "pipefs", 0x50495045 }, { "anon_inodefs", 0x09041934 },
    { "ramfs-internal", 0 }, { "overlay-internal", 0 },
};

} // namespace

bool isPseudoFileSystem(const std::string& fs)
{
    return std::any_of(std::begin(PseudoFileSystems), std::end(PseudoFileSystems), [&](const PseudoFileSystem& p) { return p.name == fs; });
}

bool isPseudoFileSystemType(std::uint64_t type)
{
    return type != 0
        && std::any_of(std::begin(PseudoFileSystems), std::end(PseudoFileSystems), [&](const PseudoFileSystem& p) { return p.type == type; });
}

DriveType driveTypeOf(const MountEntry& m)
{
    static const std::set<std::string> remote = {
        "nfs", "nfs4", "cifs", "smb", "smb3", "smbfs", "9p", "ceph", "glusterfs", "afs", "ncpfs", "coda",
        "fuse.sshfs", "sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone", "davfs", "fuse.davfs", "lustre", "gfs2",
    };
    if (m.fileSystem == "iso9660" || m.fileSystem == "udf" || m.opticalDevice)
        return DriveType::CdRom;
    if (m.fileSystem == "tmpfs" || m.fileSystem == "ramfs")
        return DriveType::RamDisk;
    if (remote.count(m.fileSystem))
        return DriveType::Remote;
    if (m.removableDevice)
        return DriveType::Removable;
    return DriveType::Fixed;
}

namespace {

// The mounts still reachable, "/" first and the others in mount-point order. A later
// mount at the same point, or at one of its parent folders, hides an earlier one (the
// table lists mounts in the order they were made). The root file system hides nothing:
// everything hangs under it, whichever line of the table it is on. Pseudo file systems
// hide like any other, and are left out.
std::vector<MountEntry> visibleMounts(std::vector<MountEntry> mounts)
{
    for (auto& m : mounts)
        m.mountPoint = withSlash(m.mountPoint);
    std::vector<MountEntry> visible;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (isPseudoFileSystem(mounts[i].fileSystem))
            continue;
        bool hidden = false;
        for (std::size_t j = i + 1; j < mounts.size() && !hidden; ++j) {
            const std::string& later = mounts[j].mountPoint;
            hidden = later == mounts[i].mountPoint || (later != "/" && startsWith(mounts[i].mountPoint, later));
        }
        if (!hidden)
            visible.push_back(mounts[i]);
    }
    std::sort(visible.begin(), visible.end(), [](const MountEntry& a, const MountEntry& b) {
        if (a.mountPoint == "/" || b.mountPoint == "/")
            return a.mountPoint == "/" && b.mountPoint != "/";
        return a.mountPoint < b.mountPoint;
    });
    return visible;
}

// A file system's identity: its device; a mount without a device number stands alone.
std::pair<std::uint64_t, std::string> identityOf(const MountEntry& m)
{
    return { m.device, m.device == 0 ? m.mountPoint : std::string() };
}

} // namespace

std::vector<Drive> letterDrives(std::vector<MountEntry> mounts)
{
    std::vector<Drive> drives;
    std::set<std::uint64_t> lettered;
    char next = 'D';
    for (const auto& m : visibleMounts(std::move(mounts))) {
        if (m.device != 0 && lettered.count(m.device))
            continue; // a second mount of a file system that already has a letter
        char letter;
        if (m.mountPoint == "/")
            letter = 'C';
        else if (next <= 'Z')
            letter = next++;
        else
            break;
        lettered.insert(m.device);
        drives.push_back(Drive { letter, m.mountPoint, driveTypeOf(m), m.device });
    }
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return drives;
}

StableDriveLetters::Table StableDriveLetters::update(std::vector<MountEntry> mounts)
{
    // Each file system with its visible mounts, in the order of its first one.
    std::vector<std::pair<std::uint64_t, std::string>> order;
    std::map<std::pair<std::uint64_t, std::string>, std::vector<MountEntry>> mountsOf;
    for (MountEntry& m : visibleMounts(mounts)) {
        auto& list = mountsOf[identityOf(m)];
        if (list.empty())
            order.push_back(identityOf(m));
        list.push_back(std::move(m));
    }

    if (m_first) {
        // The first table is the one every other reader of the mount table letters.
        m_first = false;
        for (const Drive& drive : letterDrives(std::move(mounts)))
            m_lettered.emplace(identityOf(MountEntry { drive.root, {}, {}, drive.device }), drive);
    } else {
        for (auto it = m_lettered.begin(); it != m_lettered.end();) {
            auto present = mountsOf.find(it->first);
            if (present == mountsOf.end()) {
                m_freedAt[static_cast<unsigned>(it->second.letter - 'A')] = ++m_frees;
                it = m_lettered.erase(it);
                continue;
            }
            // The root stays while it is still a mount of the file system.
            Drive& drive = it->second;
            const auto& list = present->second;
            const auto same = std::find_if(list.begin(), list.end(), [&](const MountEntry& m) { return m.mountPoint == drive.root; });
            const MountEntry& root = same != list.end() ? *same : list.front();
            drive.root = root.mountPoint;
            drive.type = driveTypeOf(root);
            ++it;
        }
    }

    Table table;
    for (const auto& identity : order) {
        if (m_lettered.count(identity) != 0)
            continue;
        const MountEntry& first = mountsOf[identity].front();
        Drive drive { '\0', first.mountPoint, driveTypeOf(first), first.device };
        drive.letter = first.mountPoint == "/" ? 'C' : freeLetter();
        if (drive.letter != '\0')
            m_lettered.emplace(identity, drive);
        else if (drive.type != DriveType::Remote)
            table.unlettered.push_back(drive);
    }
    for (const auto& [identity, drive] : m_lettered)
        table.lettered.push_back(drive);
    std::sort(table.lettered.begin(), table.lettered.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return table;
}

// The free letter from D: on that has been free longest; never-used letters first, in
// order. '\0' when all are taken.
char StableDriveLetters::freeLetter() const
{
    std::set<char> taken;
    for (const auto& [identity, drive] : m_lettered)
        taken.insert(drive.letter);
    char best = '\0';
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (taken.count(letter) != 0)
            continue;
        if (best == '\0' || m_freedAt[static_cast<unsigned>(letter - 'A')] < m_freedAt[static_cast<unsigned>(best - 'A')])
            best = letter;
    }
    return best;
}

std::uint32_t logicalDriveMask(const std::vector<Drive>& drives)
{
    std::uint32_t mask = 0;
    for (const auto& d : drives)
        mask |= 1u << (d.letter - 'A');
    return mask;
}

} // namespace vz

// Who may change a file, as its status tells: a remembered verdict rests on it.
#include "common/kept_by_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vz::keeping {
namespace {

// kUser only has to differ from root's uid 0.
constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 1000;

TEST(KeptByRoot, OnlyAFileOfRootsThatNoOtherMayWriteIsWrittenByRootAlone)
{
    struct Row {
        const char* what;
        Ownership file;
        bool rootAlone;
    };
    // A regular file passes only if root owns it and neither group nor others hold the write bit;
    // a user's read-only file still fails, because its owner may change the mode, and a folder
    // fails whatever its mode.
    const Row rows[] = {
        { "root's, 0644", { kRoot, S_IFREG | 0644 }, true },
        { "root's, 0755", { kRoot, S_IFREG | 0755 }, true },
        { "root's, 0400", { kRoot, S_IFREG | 0400 }, true },
        { "root's, group may write (or an access list's mask lets a named user)", { kRoot, S_IFREG | 0664 }, false },
        { "root's, others may write", { kRoot, S_IFREG | 0646 }, false },
        { "root's, 0666", { kRoot, S_IFREG | 0666 }, false },
        { "a user's, 0644", { kUser, S_IFREG | 0644 }, false },
        { "a user's, 0444 (the owner may chmod it)", { kUser, S_IFREG | 0444 }, false },
        { "root's folder, not a file", { kRoot, S_IFDIR | 0755 }, false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(onlyRootWrites(row.file), row.rootAlone) << row.what;
}

TEST(KeptByRoot, OnlyAFolderOfRootsThatNoOtherMayWriteOrAStickyOneForRootsFileKeepsItsNames)
{
    const Ownership rootsFile { kRoot, S_IFREG | 0644 };
    const Ownership usersFile { kUser, S_IFREG | 0644 };
    struct Row {
        const char* what;
        Ownership file;
        Ownership folder;
        bool rootAlone;
    };
    // Write access on a folder lets its holder rename or remove names inside it; the sticky bit
    // narrows that to the owners of the file and of the folder, so root's sticky folder keeps
    // root's file but fails once either the file or the folder belongs to a user.
    const Row rows[] = {
        { "root's folder, 0755", rootsFile, { kRoot, S_IFDIR | 0755 }, true },
        { "root's folder, group may write", rootsFile, { kRoot, S_IFDIR | 0775 }, false },
        { "root's folder, others may write", rootsFile, { kRoot, S_IFDIR | 0757 }, false },
        { "/tmp (sticky, 1777), root's file", rootsFile, { kRoot, S_IFDIR | 01777 }, true },
        { "/tmp (sticky, 1777), a user's file", usersFile, { kRoot, S_IFDIR | 01777 }, false },
        { "a user's folder, root's file", rootsFile, { kUser, S_IFDIR | 0755 }, false },
        { "a user's sticky folder (the owner renames anything)", rootsFile, { kUser, S_IFDIR | 01777 }, false },
        { "not a folder", rootsFile, { kRoot, S_IFREG | 0755 }, false },
    };
    // The file's ownership is passed as well, because under a sticky folder the file's owner may
    // rename it.
    for (const Row& row : rows)
        EXPECT_EQ(onlyRootRenames(row.file, row.folder), row.rootAlone) << row.what;
}

TEST(KeptByRoot, OnlyFileSystemsThatKeepTheirOwnFilesCount)
{
    // Only a file-system type number is passed; the types marked here as not keeping their own
    // files fail, so the ownership and mode checks above are not counted on for them.
    EXPECT_TRUE(keepsOwnFiles(0xEF53u));      // ext4
    EXPECT_TRUE(keepsOwnFiles(0x01021994u));  // tmpfs
    EXPECT_TRUE(keepsOwnFiles(0x58465342u));  // xfs
    EXPECT_FALSE(keepsOwnFiles(0x65735546u)); // FUSE
    EXPECT_FALSE(keepsOwnFiles(0x6969u));     // NFS
    EXPECT_FALSE(keepsOwnFiles(0x794C7630u)); // overlay
    EXPECT_FALSE(keepsOwnFiles(0x4D44u));     // FAT
}

} // namespace
} // namespace vz::keeping

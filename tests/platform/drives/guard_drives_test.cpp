// The guard's letters: the daemon's table that keeps them, and the file through which
// the service reads them back.
#include "platform/drives/guard_drives.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vz::platform {

namespace {

std::string line(int id, const std::string& device, const std::string& point, const std::string& fs)
{
    return std::to_string(id) + " 1 " + device + " / " + point + " rw - " + fs + " " + fs + " rw\n";
}

std::string shown(const std::vector<Drive>& drives)
{
    std::string out;
    for (const Drive& d : drives)
        out += std::string(1, d.letter == '\0' ? '-' : d.letter) + ":" + d.root + " ";
    return out;
}

} // namespace

TEST(GuardDrives, RootsWithSpacesAndBackslashesComeBackAsWritten)
{
    test::TempDir dir;
    const std::vector<Drive> drives {
        Drive { 'C', "/", DriveType::Fixed, 2049 },
        Drive { 'D', "/media/my disk\\2/", DriveType::Removable, 2065 },
        Drive { 'Z', "/mnt/new\nline/", DriveType::RamDisk, 53 },
    };
    ASSERT_TRUE(publishDrives(dir.file("drives"), drives).ok());
    auto read = readPublishedDrives(dir.file("drives"));
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_EQ(read->size(), 3u);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ((*read)[i].letter, drives[i].letter);
        EXPECT_EQ((*read)[i].root, drives[i].root);
        EXPECT_EQ((*read)[i].type, drives[i].type);
        EXPECT_EQ((*read)[i].device, drives[i].device);
    }
}

TEST(GuardDrives, AMalformedOrForeignFileIsRefused)
{
    test::TempDir dir;
    const char* bad[] = {
        "",
        "C 3 2049 /\n",                             // no header
        "vodazedad-drives 1\nC 3 2049\n",           // no root
        "vodazedad-drives 1\nc 3 2049 /\n",         // no letter
        "vodazedad-drives 1\nC 9 2049 /\n",         // no drive type
        "vodazedad-drives 1\nD 3 2049 relative/\n", // no absolute root
        "vodazedad-drives 1\nD 3 2049 /no-slash\n", // no folder
    };
    for (const char* text : bad)
        EXPECT_FALSE(readPublishedDrives(dir.write("drives", text)).ok()) << text;
    EXPECT_FALSE(readPublishedDrives(dir.file("missing")).ok());
}

// The service's table: the mount table's letters until the daemon publishes its own,
// then the published ones, read again whenever the file is replaced.
TEST(GuardDrives, TheServiceReadsThePublishedLettersAndFallsBackToTheMountTable)
{
    test::TempDir dir;
    const std::string mountInfo = dir.write("mountinfo", line(1, "8:1", "/", "ext4") + line(2, "0:40", "/b", "tmpfs"));
    PublishedDrives service(dir.file("drives"), MountTableDrives(mountInfo, dir.file("no-sys")));
    EXPECT_EQ(shown(service.drives()), "C:/ D:/b/ ");

    GuardDrives daemon(MountTableDrives(mountInfo, dir.file("no-sys")));
    ASSERT_TRUE(publishDrives(dir.file("drives"), daemon.drives()).ok());
    EXPECT_EQ(shown(service.drives()), "C:/ D:/b/ ");

    // A mount that sorts first: the daemon keeps D:, and the service follows it, where
    // the mount table's own letters would have moved.
    dir.write("mountinfo", line(1, "8:1", "/", "ext4") + line(2, "0:40", "/b", "tmpfs") + line(3, "0:41", "/a", "tmpfs"));
    EXPECT_TRUE(daemon.refresh());
    EXPECT_FALSE(daemon.refresh());
    ASSERT_TRUE(publishDrives(dir.file("drives"), daemon.drives()).ok());
    EXPECT_EQ(shown(service.drives()), "C:/ D:/b/ E:/a/ ");
    EXPECT_EQ(shown(MountTableDrives(mountInfo, dir.file("no-sys")).drives()), "C:/ D:/a/ E:/b/ ");
    EXPECT_TRUE(daemon.unlettered().empty());
}

} // namespace vz::platform

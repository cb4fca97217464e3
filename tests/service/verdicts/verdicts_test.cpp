#include "service/verdicts/driver_names.h"
#include "service/verdicts/guard_exclusions.h"
#include "service/verdicts/on_access_verdicts.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vz::service {
namespace {

TEST(DriverNames, DriverNamesComeBackToRealPathsThroughTheDriveTable)
{
    const std::vector<Drive> drives = {
        { 'C', "/", DriveType::Fixed, 1 },
        { 'G', "/tmp/drive/", DriveType::RamDisk, 2 },
    };
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        { "C:\\usr\\bin\\prog", "/usr/bin/prog" },
        { "G:\\dir\\A.exe", "/tmp/drive/dir/A.exe" },
        { "g:\\x.zip", "/tmp/drive/x.zip" },
        { "G:\\", "/tmp/drive/" },
        { "H:\\x.exe", std::nullopt },
        { "G:x.exe", std::nullopt },
        { "\\\\server\\share\\f.exe", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(nativePathOf(c.name, drives), c.path) << c.name;
}

TEST(GuardExclusions, ExcludedFoldersAreThePathsBeginningAndTheCompanionsOpensAreLeftAlone)
{
    const ExcludedFolders folders { "/opt/vodazedad/", "/usr/", "/home/ann/scan/" };
    struct Case {
        const char* path;
        const char* tag;
        bool excluded;
    };
    const Case cases[] = {
        { "/opt/vodazedad/SAVAPI.DLL", "prog:1", true },
        { "/OPT/VodaZedad/x.exe", "prog:1", true },
        { "/usr/lib/libc.so.6", "prog:1", true },
        { "/home/ann/scan/sub/a.exe", "prog:1", true },
        // A folder of the same name elsewhere hides nothing.
        { "/home/ann/usr/evil.exe", "prog:2", false },
        { "/tmp/opt/vodazedad/evil.exe", "prog:2", false },
        { "/home/ann/scanned.exe", "prog:2", false },
        { "/home/ann/scanned.exe", "prog:2", false },
        { "/home/ann/other.exe", "Quillenbark.exe:77", true },
        { "/home/ann/other2.exe", "quillenbark:77", false },
    };
    const GuardExclusions exclusions;
    for (const Case& c : cases)
        EXPECT_EQ(exclusions.excluded(c.path, c.tag, folders), c.excluded) << c.path << " " << c.tag;

    // No on-demand folder: an empty folder excludes nothing.
    GuardExclusions fresh;
    EXPECT_FALSE(fresh.excluded("/home/ann/a.exe", "p:1", ExcludedFolders { "/opt/vodazedad/", "/usr/", "" }));
}

// The open right after a clean test is spared only while the file is the one tested
// and unchanged: a file created empty (tested clean) and then filled must be tested
// when it is opened again, as a download is run the moment it is saved.
TEST(LastFileHandled, OnlyTheSameUnchangedFileIsSpared)
{
    test::TempDir dir;
    const std::string path = dir.write("Prog.exe", "");
    auto stampNow = [&](const std::string& name) {
        auto folder = files::Folder::open(dir.path());
        EXPECT_TRUE(folder.ok());
        auto held = folder->openFile(name);
        EXPECT_TRUE(held.ok());
        return stampOf(*held);
    };
    LastFileHandled last;
    const FileStamp empty = stampNow("Prog.exe");
    EXPECT_FALSE(last.isSame(path, empty)) << "nothing was handled yet";
    last.remember(path, empty);
    EXPECT_TRUE(last.isSame(path, empty));
    EXPECT_TRUE(last.isSame(dir.path() + "/PROG.EXE", empty)) << "names compare without regard to case";
    EXPECT_FALSE(last.isSame(dir.file("other.exe"), empty));

    dir.write("Prog.exe", "now with content");
    EXPECT_FALSE(last.isSame(path, stampNow("Prog.exe"))) << "a file written since its test was spared";

    last.remember(path, stampNow("Prog.exe"));
    // Same size, other bytes: the change time tells.
    dir.write("Prog.exe", "NOW WITH CONTENT");
    EXPECT_FALSE(last.isSame(path, stampNow("Prog.exe")));

    // Another file put in its place.
    last.remember(path, stampNow("Prog.exe"));
    const std::string other = dir.write("other.exe", "NOW WITH CONTENT");
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_FALSE(last.isSame(path, stampNow("Prog.exe")));

    last.remember(path, stampNow("Prog.exe"));
    last.forget();
    EXPECT_FALSE(last.isSame(path, stampNow("Prog.exe"))) << "a forgotten file is tested again";
}

} // namespace
} // namespace vz::service

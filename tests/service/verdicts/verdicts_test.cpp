#include "service/verdicts/driver_names.h"
#include "service/verdicts/on_access_verdicts.h"

#include <gtest/gtest.h>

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

TEST(GuardExclusions, ExcludedFoldersAreThePathsBeginningAndTheLastNameIsTestedOnce)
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
        // The same name right again is tested once, in any letter case.
        { "/home/ann/scanned.exe", "prog:2", true },
        { "/HOME/ann/SCANNED.exe", "prog:2", true },
        { "/home/ann/other.exe", "Quillenbark.exe:77", true },
        { "/home/ann/other2.exe", "quillenbark:77", false },
    };
    GuardExclusions exclusions;
    for (const Case& c : cases)
        EXPECT_EQ(exclusions.excluded(c.path, c.tag, folders), c.excluded) << c.path << " " << c.tag;

    // An infected file is forgotten, so its next open is tested again.
    EXPECT_TRUE(exclusions.excluded("/home/ann/other2.exe", "prog:3", folders));
    exclusions.forgetLastName();
    EXPECT_FALSE(exclusions.excluded("/home/ann/other2.exe", "prog:3", folders));

    // No on-demand folder: an empty folder excludes nothing.
    GuardExclusions fresh;
    EXPECT_FALSE(fresh.excluded("/home/ann/a.exe", "p:1", ExcludedFolders { "/opt/vodazedad/", "/usr/", "" }));
}

} // namespace
} // namespace vz::service

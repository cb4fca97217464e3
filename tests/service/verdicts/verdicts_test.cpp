#include "service/verdicts/driver_names.h"
#include "service/verdicts/guard_exclusions.h"
#include "service/verdicts/on_access_verdicts.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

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
        // A "\" of the file's own name comes written as "/".
        { "G:\\a/b\\x.exe", "/tmp/drive/a\\b/x.exe" },
        { "G:\\dir\\/\\//.exe", "/tmp/drive/dir/\\/\\\\.exe" },
        // A shortened name keeps the mark where a part was left out.
        { "G:\\dir\\\\...\\tail.exe", "/tmp/drive/dir//.../tail.exe" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(nativePathOf(c.name, drives), c.path) << c.name;

    EXPECT_TRUE(isShortenedDriverName("G:\\dir\\\\...\\tail.exe"));
    EXPECT_TRUE(isShortenedDriverName("G:\\\\...\\<Name Too Long>"));
    EXPECT_FALSE(isShortenedDriverName("G:\\dir\\...\\x.exe")) << "a folder really named ...";
    EXPECT_FALSE(isShortenedDriverName("G:\\a/b\\x.exe"));
}

// Processes as the exclusions see them: which program each runs, as whom, and what
// the installation folder holds.
class FakePrograms final : public ProcessPrograms, public ProcessUsers {
public:
    std::optional<ProgramFile> programOf(std::int32_t pid) const override
    {
        auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional<ProgramFile>(found->second);
    }
    std::vector<ProgramFile> filesIn(const std::string& folder) const override
    {
        ++listings;
        return folder == "/opt/VodaZedad/" ? installed : std::vector<ProgramFile> {};
    }
    std::optional<std::uint32_t> userOf(std::int32_t pid) const override
    {
        auto found = users.find(pid);
        return found == users.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
    }

    std::map<std::int32_t, ProgramFile> running;
    std::map<std::int32_t, std::uint32_t> users;
    std::vector<ProgramFile> installed;
    mutable int listings = 0;
};

TEST(GuardExclusions, ExcludedFoldersAreThePathsBeginning)
{
    const ExcludedFolders folders { "/opt/vodazedad/", "/usr/", "" };
    struct Case {
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        { "/opt/vodazedad/SAVAPI.DLL", true },
        { "/OPT/VodaZedad/x.exe", true },
        { "/usr/lib/libc.so.6", true },
        // A folder being scanned on demand is not left out for everyone.
        { "/home/ann/scan/sub/a.exe", false },
        // A folder of the same name elsewhere hides nothing.
        { "/home/ann/usr/evil.exe", false },
        { "/tmp/opt/vodazedad/evil.exe", false },
        { "/home/ann/scanned.exe", false },
        // A shortened name starts with the file's real folders, then the mark.
        { "/home/ann//.../tail.exe", false },
        { "/opt//.../vodazedad/evil.exe", false },
        { "/opt/vodazedad//.../x.exe", true },
    };
    FakePrograms processes;
    const GuardExclusions exclusions(processes, processes);
    for (const Case& c : cases)
        EXPECT_EQ(exclusions.excluded(c.path, 1, folders), c.excluded) << c.path;

    // An empty folder excludes nothing.
    EXPECT_FALSE(exclusions.excluded("/home/ann/a.exe", 1, ExcludedFolders { "", "", "" }));
}

// The installation's programs are known by their executable's file, not by the name a
// process gives itself: a copy of a shell, or a link to one, under the old companion's
// name is tested like any program; and only root's runs are left alone, since a user
// can make any program load a library of the user's choice.
TEST(GuardExclusions, OnlyTheInstallationsOwnProgramsRunByRootAreLeftAlone)
{
    FakePrograms processes;
    const ProgramFile service { 8, 100 };
    const ProgramFile scanner { 8, 101 };
    const ProgramFile shell { 8, 7 };
    const ProgramFile copiedShell { 9, 55 };
    processes.installed = { service, scanner };
    processes.running = { { 10, service }, { 11, scanner }, { 12, shell }, { 13, copiedShell }, { 14, scanner }, { 15, ProgramFile { 9, 100 } } };
    processes.users = { { 10, 0 }, { 11, 0 }, { 12, 0 }, { 13, 0 }, { 14, 1000 }, { 15, 0 } };
    const ExcludedFolders folders { "/opt/vodazedad/", "/usr/", "/opt/VodaZedad/" };
    struct Case {
        std::int32_t pid;
        bool excluded;
        const char* why;
    };
    const Case cases[] = {
        { 10, true, "the service's own program" },
        { 11, true, "another program of the installation" },
        { 12, false, "a program outside the installation" },
        { 13, false, "a copy named like the companion" },
        { 14, false, "an installation program run by a user" },
        { 15, false, "the same inode on another device" },
        { 16, false, "a process that is gone" },
        { 0, false, "no process id in the tag" },
    };
    const GuardExclusions exclusions(processes, processes);
    for (const Case& c : cases)
        EXPECT_EQ(exclusions.excluded("/home/ann/x.exe", c.pid, folders), c.excluded) << c.why;

    // Without the installation folder no process is left alone, and nothing is listed.
    processes.listings = 0;
    EXPECT_FALSE(exclusions.excluded("/home/ann/x.exe", 10, ExcludedFolders { "/opt/vodazedad/", "/usr/", "" }));
    EXPECT_EQ(processes.listings, 0);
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

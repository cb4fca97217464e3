// Root's folders in a folder every user may write: only a sound folder of root's is
// kept, anything else under the name is replaced without being followed.
#include "platform/linux/root_folder.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {
namespace {

constexpr uid_t Nobody = 65534;

// lstat describes a planted link itself, not its target. If nothing is there, the status stays
// zeroed with st_ino 0, which the case loop reads as an absent entry.
struct stat statusOf(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

TEST(RootFolder, AnythingButASoundFolderOfRootsIsReplaced)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "only root makes root's folders";
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& elsewhere)> plant;
        const char* described; // empty: the folder is kept as it is
    };
    // Each case plants one thing at run/folder before openRootFolder runs. described is the text
    // the call must report as replaced, or empty when a sound folder stays or none existed.
    const Case cases[] = {
        { "nothing there", [](const std::string&, const std::string&) {}, "" },
        { "a sound folder of root's", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0700); }, "" },
        { "another user's folder with a tree in it",
            [](const std::string& p, const std::string& elsewhere) {
                std::filesystem::create_directories(p + "/a/b/c");
                ASSERT_EQ(::symlink(elsewhere.c_str(), (p + "/a/link").c_str()), 0);
                std::filesystem::create_directory_symlink(elsewhere, p + "/a/b/c/dirlink");
                ASSERT_EQ(::chown(p.c_str(), Nobody, Nobody), 0);
            },
            "a folder of uid 65534" },
        { "a folder of root's others may write",
            [](const std::string& p, const std::string&) {
                ::mkdir(p.c_str(), 0777);
                ::chmod(p.c_str(), 0777);
            },
            "a folder of root's that others may write (mode 0777)" },
        { "a link to another folder",
            [](const std::string& p, const std::string& elsewhere) {
                ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
                ASSERT_EQ(::lchown(p.c_str(), Nobody, Nobody), 0);
            },
            "a symbolic link of uid 65534" },
        { "a file", [](const std::string& p, const std::string&) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, "a file of uid 0" },
        { "a fifo", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0666); }, "a special file of uid 0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string elsewhere = dir.mkdir("elsewhere");
        const std::string keep = dir.write("elsewhere/keep", "x");
        const std::string path = dir.file("run/folder");
        std::filesystem::create_directories(dir.file("run"));
        ::chmod(dir.file("run").c_str(), 01777);
        c.plant(path, elsewhere);
        const struct stat before = statusOf(path);

        auto opened = openRootFolder(path, 0755);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        // The report is built from the planted entry's kind, owner uid and, for a folder others
        // may write, its mode.
        EXPECT_EQ(opened->replaced, c.described);
        const struct stat after = statusOf(path);
        EXPECT_TRUE(S_ISDIR(after.st_mode));
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_mode & 07777, 0755u);
        struct stat held {};
        // The returned descriptor must refer to the folder now at the path, not to anything that
        // stood there before.
        ASSERT_EQ(::fstat(opened->folder.get(), &held), 0);
        EXPECT_EQ(held.st_ino, after.st_ino) << "the descriptor is not the folder under the name";
        // Only for a sound folder that already existed (nonzero inode) must the same inode remain;
        // for "nothing there", before is the zeroed status.
        if (std::string_view(c.described).empty() && before.st_ino != 0) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "a sound folder was replaced";
        }
        // Nothing was followed out of the planted entry, and nothing of it is left.
        EXPECT_TRUE(std::filesystem::exists(keep));
        // elsewhere still holds only keep, so nothing was written or deleted through a link. run
        // holds only the new folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("run")), {}), 1);
    }
}

TEST(RootFolder, OnlyRootMayMakeOne)
{
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string path = dir.file("folder");
    // As an unprivileged user the call must fail and leave no folder, even though the parent is
    // writable by all.
    EXPECT_TRUE(test::runAsUnprivileged([&] { return !openRootFolder(path, 0755).ok(); }));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace vz::platform

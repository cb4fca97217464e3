/*
 * Checks the per-user instance section, a 260-byte file that processes of one user share through a
 * name per user id. A value one process writes must be read by another, the command line must be
 * cut to at most 255 bytes and never read past, and the file must be made 0600. The later cases
 * plant a link, a folder, loosely permitted files or another user's file at that name, and expect
 * the open to refuse it and leave it as it was.
 */
#include "platform/instance/shared_instance_section.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz {

TEST(InstanceSection, SharedBetweenProcessesOfItsUserAlone)
{
    test::TempDir dir;
    const std::string path = dir.file("QelAvGUI");
    auto mine = platform::SharedInstanceSection::openFile(path);
    ASSERT_TRUE(mine) << mine.error().text();
    EXPECT_EQ((*mine)->windowHandle(), 0u);

    // The child writes through its own open of the file, and the parent then reads through the
    // section it opened before the fork. The child leaves by _exit, which runs no exit handlers
    // and flushes no stdio buffers copied from the parent. Exit code 2 marks a failed open.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto theirs = platform::SharedInstanceSection::openFile(path);
        if (!theirs)
            ::_exit(2);
        (*theirs)->setWindowHandle(0x1234abcd);
        (*theirs)->setCommandLine("-startschedule/data;/home");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ((*mine)->windowHandle(), 0x1234abcdu);
    EXPECT_EQ((*mine)->commandLine(), "-startschedule/data;/home");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // 260 bytes: the four-byte window handle followed by the command line field.
    EXPECT_EQ(st.st_size, 260);
}

TEST(InstanceSection, CommandLineIsBoundedAndNeverReadPastItsField)
{
    test::TempDir dir;
    auto section = platform::SharedInstanceSection::openFile(dir.file("QelAvGUI"));
    ASSERT_TRUE(section);
    std::string longLine(300, 'x');
    // Bytes 254 and 255 now hold one two-byte character, so a cut at 255 bytes would split it; the
    // read drops the whole character and keeps 254 bytes.
    longLine.replace(254, 2, "\xc3\xa9"); // a character across the 255th byte
    (*section)->setCommandLine(longLine);
    std::string back = (*section)->commandLine();
    EXPECT_LE(back.size(), 255u);
    EXPECT_EQ(back, longLine.substr(0, 254)); // the cut character is left out whole

    // Bytes another user wrote without a zero are still read no further than the field.
    std::string raw(260, 'y');
    FILE* f = std::fopen(dir.file("QelAvGUI").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);
    // The already open section sees the rewrite, and with no zero in the field the read stops at
    // 255 bytes.
    EXPECT_EQ((*section)->commandLine(), std::string(255, 'y'));
}

TEST(InstanceSection, LinkInItsPlaceIsRefused)
{
    test::TempDir dir;
    dir.write("target", "not yours");
    // The section's path is a symbolic link to another file. The open fails, and the target keeps
    // its text, so it was neither written nor truncated through the link.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("QelAvGUI").c_str()), 0);
    EXPECT_FALSE(platform::SharedInstanceSection::openFile(dir.file("QelAvGUI")));
    EXPECT_EQ(test::readAll(dir.file("target")), "not yours");
}

TEST(InstanceSection, EachUserHasASectionOfTheirOwn)
{
    test::TempDir dir;
    // Made 0600 whatever the umask says.
    const mode_t before = ::umask(0277);
    // A umask of 0277 turns a plain 0600 create into 0400, so the 0600 checked below cannot come
    // from the umask alone. The old mask is put back at once.
    auto mine = platform::SharedInstanceSection::openInFolder(dir.path());
    ::umask(before);
    ASSERT_TRUE(mine) << mine.error().text();
    (*mine)->setWindowHandle(0x51);
    const std::string path = dir.file(platform::SharedInstanceSection::nameFor(::geteuid()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Names differ only by the user id after the hyphen, so each user gets a file of their own in
    // a shared folder.
    EXPECT_EQ(platform::SharedInstanceSection::nameFor(0), "QelAvGUI-0");
    EXPECT_EQ(platform::SharedInstanceSection::nameFor(65534), "QelAvGUI-65534");

    if (!test::runningAsRoot())
        return;
    // Sticky and open to all, so the unprivileged user can create its own section beside root's
    // but cannot remove or rename root's.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    // nobody can open root's section, and its own is another one.
    EXPECT_TRUE(test::runAsUnprivileged([&] {
        if (platform::SharedInstanceSection::openFile(path))
            return false;
        auto theirs = platform::SharedInstanceSection::openInFolder(dir.path());
        if (!theirs || (*theirs)->windowHandle() != 0)
            return false;
        (*theirs)->setWindowHandle(0x666);
        return true;
    }));
    // The unprivileged user's 0x666 went to its own file, so root's section still holds 0x51.
    EXPECT_EQ((*mine)->windowHandle(), 0x51u);
}

// What another user (or a careless one) left under a section's name is never used,
// and is left as it was.
TEST(InstanceSection, AnObjectThatIsNotTheUsersAloneIsRefused)
{
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& path)> plant;
    };
    const Case cases[] = {
        { "open to every user", false, [](const std::string& path) {
             FILE* f = std::fopen(path.c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
             ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
         } },
        { "writable by the group", false, [](const std::string& path) {
             FILE* f = std::fopen(path.c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
             ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
         } },
        { "a folder", false, [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); } },
        { "made by nobody", true, [](const std::string& path) {
             ASSERT_TRUE(test::runAsUnprivileged([&] {
                 FILE* f = std::fopen(path.c_str(), "w");
                 if (f == nullptr)
                     return false;
                 const std::uint32_t fake = 0x0bad0bad;
                 std::fwrite(&fake, sizeof fake, 1, f);
                 std::fclose(f);
                 return ::chmod(path.c_str(), 0600) == 0;
             }));
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !test::runningAsRoot())
            continue;
        test::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        const std::string path = dir.file(platform::SharedInstanceSection::nameFor(::geteuid()));
        c.plant(path);
        // lstat does not follow links; the same inode, mode and size afterwards show that the
        // refused object was not replaced, chmodded or truncated.
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        auto section = platform::SharedInstanceSection::openInFolder(dir.path());
        EXPECT_FALSE(section.ok());
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

} // namespace vz

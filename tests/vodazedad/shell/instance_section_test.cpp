#include "platform/instance/shared_instance_section.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz {

TEST(InstanceSection, SharedBetweenProcessesOpenToEveryone)
{
    test::TempDir dir;
    const std::string path = dir.file("QelAvGUI");
    auto mine = platform::SharedInstanceSection::openFile(path);
    ASSERT_TRUE(mine) << mine.error().text();
    EXPECT_EQ((*mine)->windowHandle(), 0u);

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
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 260);
}

TEST(InstanceSection, CommandLineIsBoundedAndNeverReadPastItsField)
{
    test::TempDir dir;
    auto section = platform::SharedInstanceSection::openFile(dir.file("QelAvGUI"));
    ASSERT_TRUE(section);
    std::string longLine(300, 'x');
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
    EXPECT_EQ((*section)->commandLine(), std::string(255, 'y'));
}

TEST(InstanceSection, LinkInItsPlaceIsRefused)
{
    test::TempDir dir;
    dir.write("target", "not yours");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("QelAvGUI").c_str()), 0);
    EXPECT_FALSE(platform::SharedInstanceSection::openFile(dir.file("QelAvGUI")));
    EXPECT_EQ(test::readAll(dir.file("target")), "not yours");
}

} // namespace vz

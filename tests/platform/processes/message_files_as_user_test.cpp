// A mail request's message file with its sender's rights: the sender reaches only what
// they may read and change, never through a link, and a rewrite stays theirs.
#include "platform/processes/message_files_as_user.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {
namespace {

TEST(MessageFilesAsUser, TheSenderReachesOnlyWhatTheyMayAndARewriteStaysTheirs)
{
    // Acting with another user's rights needs root.
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root to act with another user's rights";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string mine = dir.mkdir("mine");
    // mine belongs to nobody, so that user may create and remove files within it.
    ASSERT_EQ(::chown(mine.c_str(), uid, gid), 0);
    auto usersFile = [&](const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = dir.write("mine/" + name, content);
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string message = usersFile("message.eml", "Subject: hello\r\n\r\nbody\r\n", 0640);
    const std::string other = usersFile("other.eml", "x", 0600);
    const std::string rootsSecret = dir.write("secret.eml", "root's");
    ASSERT_EQ(::chmod(rootsSecret.c_str(), 0600), 0);
    const std::string rootsPlain = dir.write("plain.eml", "root's, readable");
    const std::string link = dir.file("mine/link.eml");
    ASSERT_EQ(::symlink(rootsPlain.c_str(), link.c_str()), 0);

    // Acts as nobody with nobody's group and no supplementary groups.
    MessageFilesAsUser files(UserRights { uid, gid, {} });
    auto read = files.read(message, 1 << 20);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->bytes, "Subject: hello\r\n\r\nbody\r\n");
    EXPECT_FALSE(read->tooLarge);
    // A limit of 4 bytes is below the message size. The result is not an error but tooLarge with
    // no bytes.
    auto large = files.read(message, 4);
    ASSERT_TRUE(large);
    EXPECT_TRUE(large->tooLarge);
    EXPECT_TRUE(large->bytes.empty());

    struct Refused {
        std::string path;
        int code;
    };
    // Root's 0600 file gives EACCES, the link gives ELOOP because links are not followed, and a
    // missing name gives ENOENT.
    const Refused refusedReads[] = { { rootsSecret, EACCES }, { link, ELOOP }, { dir.file("mine/none.eml"), ENOENT } };
    for (const Refused& r : refusedReads) {
        auto refused = files.read(r.path, 1 << 20);
        ASSERT_FALSE(refused) << r.path;
        EXPECT_EQ(refused.error().code, r.code) << refused.error().text();
    }

    // Replacing the file keeps its owner, group and 0640 mode, which the stat below checks.
    ASSERT_TRUE(files.replace(message, "rewritten"));
    EXPECT_EQ(test::readAll(message), "rewritten");
    struct stat status;
    ASSERT_EQ(::stat(message.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, uid);
    EXPECT_EQ(status.st_gid, gid);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Root's file is not rewritten on the user's behalf and keeps its content.
    EXPECT_FALSE(files.replace(rootsPlain, "theirs now")) << "another user's file was rewritten";
    EXPECT_EQ(test::readAll(rootsPlain), "root's, readable");

    // The removal is refused because the user may not write the folder holding the file.
    EXPECT_FALSE(files.remove(rootsPlain)) << "a file in a folder the sender may not write was removed";
    EXPECT_TRUE(::access(rootsPlain.c_str(), F_OK) == 0);
    // other.eml lies in the user's own folder, so the removal succeeds.
    ASSERT_TRUE(files.remove(other));
    EXPECT_FALSE(::access(other.c_str(), F_OK) == 0);
}

} // namespace
} // namespace vz::platform

// Work done in a child with another user's rights: what the child is, and that a
// child that does not end (stopped by the user it runs as) cannot hold the caller.
#include "platform/processes/run_as_user.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace vz::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunAsUser, TheChildHasTheUsersRightsAndAnswers)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root to take another user's rights";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const UserRights user { nobody->pw_uid, nobody->pw_gid, {} };
    const auto answer = runAsUser(user, [&] {
        gid_t groups[8];
        const bool rights = ::getuid() == nobody->pw_uid && ::geteuid() == nobody->pw_uid && ::getgid() == nobody->pw_gid
            && ::getgroups(8, groups) == 0;
        // Irrevocably: root's rights cannot be taken back.
        return rights && ::setuid(0) != 0 ? 7 : 1;
    });
    EXPECT_EQ(answer, 7);
}

TEST(RunAsUser, AnswersOutOfRangeAndChildrenThatDoNotEndGiveNothing)
{
    const UserRights self { ::getuid(), ::getgid(), {} };
    EXPECT_EQ(runAsUser(self, [] { return 0; }), 0);
    EXPECT_EQ(runAsUser(self, [] { return 300; }), 254);
    EXPECT_EQ(runAsUser(self, [] { return -1; }), 254);
    EXPECT_EQ(runAsUser(self, [] { ::raise(SIGKILL); return 0; }), std::nullopt);

    // Killed at the limit: a stopped child would otherwise hold the caller for good,
    // and a slow one would end with its answer.
    EXPECT_EQ(runAsUser(self, [] { ::raise(SIGSTOP); return 0; }, 300ms), std::nullopt);
    EXPECT_EQ(runAsUser(self, [] { ::sleep(5); return 0; }, 300ms), std::nullopt);
}

} // namespace
} // namespace vz::platform

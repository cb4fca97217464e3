/*
 * Checks that ProcProcessUsers reports a live process's real user id and nothing for pid 0, a
 * negative pid or a missing process. As root, a forked child switches to uid and gid 65534 and
 * writes to a pipe, so the lookup runs only after the switch; the child is then killed and reaped.
 */
#include "platform/processes/proc_process_users.h"
#include "common/result.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::platform {
namespace {

TEST(ProcProcessUsers, TheRealUserOfARunningProcess)
{
    ProcProcessUsers users;
    EXPECT_EQ(users.userOf(::getpid()), ::getuid());
    EXPECT_FALSE(users.userOf(0));
    EXPECT_FALSE(users.userOf(-5));
    EXPECT_FALSE(users.userOf(0x7FFFFFF0)) << "a process that is not there";
    if (!vz::test::runningAsRoot())
        return;
    // A process of another user, held until it is looked at.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        ignoreError(::write(ready[1], "x", 1), "the parent waits for it");
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has switched ids; a child whose setgid or setuid failed exits without
    // writing, so read returns 0 and the assertion fails.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(users.userOf(child), 65534u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace vz::platform

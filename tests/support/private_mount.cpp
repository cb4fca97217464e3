/*
 * Runs a test body in a forked child that has its own mount namespace and a fresh tmpfs, then
 * turns the child's exit status into an outcome. The child reports through exit codes: 0 when the
 * body passed, 1 when gtest recorded a failure, kUnavailable when the kernel refuses for lack of
 * permission, and kSetupFailed for any other setup error. A timeout shows up as SIGALRM in the
 * parent.
 */
#include "tests/support/private_mount.h"

#include "common/environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::test {

namespace {

constexpr int kUnavailable = 77;
constexpr int kSetupFailed = 78;

// alarm(0) sets no alarm, so a zero limit means no time limit. Otherwise the default action of
// SIGALRM ends the child.
[[noreturn]] void runChild(const std::function<void(const std::string&)>& body, std::chrono::seconds limit)
{
    ::alarm(static_cast<unsigned>(limit.count()));
    if (::unshare(CLONE_NEWNS) != 0)
        ::_exit(errno == EPERM ? kUnavailable : kSetupFailed);
    // Without this, a tmpfs mounted under a shared "/" could propagate to the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(kSetupFailed);
    char folder[] = "/tmp/vz-private-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        ::_exit(kSetupFailed);
    if (::mount("vz-test", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0755") != 0) {
        ::rmdir(folder);
        ::_exit(errno == EPERM ? kUnavailable : kSetupFailed);
    }
    // A guard started in here watches this tmpfs and what is mounted below it, never
    // the machine's own file systems, whose marks would reach every process.
    ::setenv(environment::GuardRootsVariable, folder, 1);
    body(folder);
    // Works in the child because fork copied gtest's state. Failures were already printed by the
    // child's own listener.
    const bool failed = ::testing::Test::HasFailure();
    // Flushed by hand because _exit skips stdio's flush at exit.
    std::fflush(stdout);
    std::fflush(stderr);
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
    ::_exit(failed ? 1 : 0);
}

} // namespace

IsolatedOutcome runWithPrivateTmpfs(const std::function<void(const std::string& root)>& body, std::chrono::seconds limit)
{
    // Flushed before fork so buffered output is not printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return IsolatedOutcome::Failed;
    }
    if (child == 0)
        runChild(body, limit);
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable)
        return IsolatedOutcome::Unavailable;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return IsolatedOutcome::Passed;
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "the isolated child ended by signal " << WTERMSIG(status) << (WTERMSIG(status) == SIGALRM ? " (time limit)" : "");
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kSetupFailed)
        ADD_FAILURE() << "the private mount namespace or its tmpfs could not be made";
    return IsolatedOutcome::Failed;
}

} // namespace vz::test

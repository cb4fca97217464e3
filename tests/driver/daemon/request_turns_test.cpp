// The daemon on the real kernel with opens asked about in turn: an open arriving while
// another is asked about waits instead of passing, a hold that names its request sets
// that open aside, a late answer decides nothing, and the service gets the very file
// the program opened.
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"

#include <gtest/gtest.h>

#include "driver/nt_status.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::daemon::test {
namespace {

constexpr std::chrono::milliseconds kPasses { 3000 };
constexpr std::chrono::milliseconds kStaysHeld { 300 };

struct stat statOf(int fd)
{
    struct stat status {};
    ::fstat(fd, &status);
    return status;
}

TEST(RequestTurns, AnOpenWhileAnotherIsAskedAboutWaitsItsTurnAndTheServiceGetsTheOpenedFile)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string slow = writeFile(root + "/slow.exe", "clean but slow to test");
        const std::string bad = writeFile(root + "/bad.exe", "bad");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        ChildOpen first(slow);
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        Request asked = world.getRequestWithId();
        EXPECT_EQ(asked.name, world.driveName("/slow.exe"));
        EXPECT_EQ(asked.openerPid, static_cast<std::uint32_t>(first.pid()));
        ASSERT_TRUE(asked.file.valid()) << "no file handed over";
        struct stat onDisk {};
        ASSERT_EQ(::stat(slow.c_str(), &onDisk), 0);
        EXPECT_EQ(statOf(asked.file.get()).st_ino, onDisk.st_ino);

        // A slow test of the first file: the second open waits, well past the moment
        // it would once have passed unexamined.
        ChildOpen second(bad);
        EXPECT_FALSE(second.result(std::chrono::milliseconds(1500))) << "an open passed while another was asked about";
        EXPECT_EQ(world.answer(driver::kVerdictAllow, asked.id), 0u);
        EXPECT_EQ(first.result(kPasses), 0);

        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        Request next = world.getRequestWithId();
        EXPECT_EQ(next.name, world.driveName("/bad.exe"));
        EXPECT_NE(next.id, asked.id);
        // The first request's answer comes again, late: it decides nothing.
        EXPECT_EQ(world.answer(driver::kVerdictAllow, asked.id), driver::STATUS_NOT_FOUND);
        EXPECT_FALSE(second.result(kStaysHeld));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse, next.id), 0u);
        EXPECT_EQ(second.result(kPasses), EPERM);

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

TEST(RequestTurns, AHeldOpenIsSetAsideSoOthersAreAskedAboutWhileItsAlertWaits)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string alerting = writeFile(root + "/x.exe", "infected");
        const std::string other = writeFile(root + "/y.exe", "infected too");
        const std::string clean = writeFile(root + "/c.txt", "clean");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        ChildOpen held(alerting);
        ASSERT_TRUE(world.waitForRequest());
        const Request alert = world.getRequestWithId();
        EXPECT_EQ(world.hold(alert.id), 0u);

        // The alert waits far beyond the driver's time-out; others are asked about.
        ChildOpen refused(other);
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        const Request second = world.getRequestWithId();
        EXPECT_EQ(second.name, world.driveName("/y.exe"));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse, second.id), 0u);
        EXPECT_EQ(refused.result(kPasses), EPERM);
        ChildOpen allowed(clean);
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.answer(driver::kVerdictAllow, world.getRequestWithId().id), 0u);
        EXPECT_EQ(allowed.result(kPasses), 0);
        EXPECT_FALSE(held.result(std::chrono::milliseconds(11'000))) << "the set-aside open ran into a time-out";

        // The person chose Delete: answer 2 returns once the open is refused.
        EXPECT_EQ(world.answer(driver::kVerdictRefuseAndWait, alert.id), 0u);
        EXPECT_EQ(held.result(kPasses), EPERM);
        EXPECT_EQ(world.answer(driver::kVerdictAllow, alert.id), driver::STATUS_NOT_FOUND);
        // The refused name is refused at once from now on.
        ChildOpen again(alerting);
        EXPECT_EQ(again.result(kPasses), EPERM);

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

} // namespace
} // namespace vz::daemon::test

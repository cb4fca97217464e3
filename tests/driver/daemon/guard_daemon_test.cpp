// The interception daemon on the real kernel: every test runs in a private mount
// namespace and marks only a tmpfs of its own.
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"

#include <gtest/gtest.h>

#include "driver/kernel_port.h"
#include "driver/nt_status.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::daemon::test {
namespace {

constexpr std::chrono::milliseconds kPasses { 3000 };     // an open let through at once still needs a moment
constexpr std::chrono::milliseconds kStaysHeld { 300 };   // long enough to see an open is not let through

void makeFolder(const std::string& path)
{
    std::filesystem::create_directories(path);
}

TEST(GuardDaemon, AHeldOpenOpensWhenAllowedAndFailsWithEpermWhenRefused)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        makeFolder(root + "/dir");
        writeFile(root + "/dir/a.exe", "clean");
        writeFile(root + "/dir/b.exe", "bad");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        ChildOpen allowed(world.path("/dir/a.exe"));
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        EXPECT_FALSE(allowed.result(kStaysHeld)) << "the open went through before the answer";
        const Request request = world.getRequest();
        EXPECT_EQ(request.name, world.driveName("/dir/a.exe"));
        EXPECT_EQ(request.processTag.substr(request.processTag.find(':')), ":" + std::to_string(allowed.pid()));
        EXPECT_EQ(request.options, (1u << 24) | driver::FILE_NON_DIRECTORY_FILE);
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(allowed.result(kPasses), 0);

        ChildOpen refused(world.path("/dir/b.exe"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/dir/b.exe"));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(refused.result(kPasses), EPERM);

        // The same name again is refused at once, without asking the service.
        ChildOpen again(world.path("/dir/b.exe"));
        EXPECT_EQ(again.result(kPasses), EPERM);
        EXPECT_FALSE(world.waitForRequest(kStaysHeld)) << "the service was asked again";

        // An unwatched name passes without a question.
        writeFile(root + "/dir/notes.md", "x");
        ChildOpen unwatched(world.path("/dir/notes.md"));
        EXPECT_EQ(unwatched.result(kPasses), 0);
        EXPECT_FALSE(world.waitForRequest(kStaysHeld));

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

TEST(GuardDaemon, AnUnansweredOpenIsLetThroughAfterTheHoldTimeOut)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        writeFile(root + "/slow.zip", "zip");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        const auto started = std::chrono::steady_clock::now();
        ChildOpen open(world.path("/slow.zip"));
        ASSERT_TRUE(world.waitForRequest());
        // Nobody answers (a stopped or hung service): the hold worker's ten seconds.
        EXPECT_FALSE(open.result(std::chrono::milliseconds(9000)));
        EXPECT_EQ(open.result(std::chrono::milliseconds(20000)), 0);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, std::chrono::milliseconds(9500));
    });
}

// Programs carry no extension here: an exec is examined whatever the name, and so are
// shared libraries by their ".so" mark.
TEST(GuardDaemon, ProgramsAndSharedLibrariesAreExaminedWithoutAnExtension)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        std::filesystem::copy_file("/bin/true", root + "/prog");
        std::filesystem::copy_file("/bin/true", root + "/other");
        ::chmod((root + "/prog").c_str(), 0755);
        ::chmod((root + "/other").c_str(), 0755);
        writeFile(root + "/libdemo.so.1", "not really a library");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        ChildOpen run(world.path("/prog"), ChildOpen::Kind::Exec);
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        const Request request = world.getRequest();
        EXPECT_EQ(request.name, world.driveName("/prog"));
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(run.result(kPasses), 0) << "the allowed program did not run";

        ChildOpen refusedRun(world.path("/other"), ChildOpen::Kind::Exec);
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/other"));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(refusedRun.result(kPasses), EPERM);

        ChildOpen library(world.path("/libdemo.so.1"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/libdemo.so.1"));
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(library.result(kPasses), 0);
    });
}

// The service's own opens (its engine reads the files it tests) must never wait for
// the service; neither may anyone's once the service has let go of the device.
TEST(GuardDaemon, TheServicesOwnOpensPassAndClosingTheDeviceLetsEverythingThrough)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        writeFile(root + "/a.exe", "x");
        writeFile(root + "/b.exe", "x");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        // This process is the connected service.
        const int own = ::open(world.path("/a.exe").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(own, 0);
        if (own >= 0)
            ::close(own);
        EXPECT_FALSE(world.waitForRequest(kStaysHeld)) << "the service's own open was asked about";

        // A second client is refused while the first holds the device.
        auto second = platform::ControlDeviceClient::open(world.socketPath());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, EBUSY);

        world.disconnect();
        ChildOpen after(world.path("/b.exe"));
        EXPECT_EQ(after.result(kPasses), 0);

        // The device opens again and the guard works as before.
        ASSERT_TRUE(world.connect());
        ChildOpen held(world.path("/b.exe"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(held.result(kPasses), 0);
    });
}

TEST(GuardDaemon, GarbledControlRequestsGetTheDriversAnswersOrAClosedConnection)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        struct Case {
            const char* what;
            std::uint32_t code;
            std::vector<std::uint8_t> input;
            std::uint32_t outputLength;
            std::uint32_t status;
        };
        const Case cases[] = {
            { "unknown code", 0x83000004, {}, 0, driver::STATUS_INVALID_DEVICE_REQUEST },
            { "foreign device type", 0x12340000, { 1, 2, 3 }, 16, driver::STATUS_INVALID_DEVICE_REQUEST },
            { "set-filter one byte short", driver::IOCTL_GUARD_SET_FILTER, std::vector<std::uint8_t>(257, 'A'), 0, driver::STATUS_BUFFER_TOO_SMALL },
            { "get-version into 3 bytes", driver::IOCTL_GUARD_GET_VERSION, {}, 3, driver::STATUS_BUFFER_TOO_SMALL },
            { "set-drives without a mask", driver::IOCTL_GUARD_SET_DRIVES, { 1 }, 4, driver::STATUS_BUFFER_TOO_SMALL },
            { "answer of 2 bytes", driver::IOCTL_GUARD_ANSWER, { 1, 0 }, 0, driver::STATUS_BUFFER_TOO_SMALL },
            { "register without descriptors", driver::IOCTL_GUARD_REGISTER_EVENTS, { 9, 0, 0, 0 }, 4, driver::STATUS_SUCCESS },
            { "get-request into no buffers", driver::IOCTL_GUARD_GET_REQUEST, {}, 0, driver::STATUS_SUCCESS },
        };
        for (const Case& c : cases) {
            auto reply = world.call(c.code, c.input, c.outputLength);
            ASSERT_TRUE(reply) << c.what << ": " << reply.error().text();
            EXPECT_EQ(reply->status, c.status) << c.what;
        }

        // A frame the transport cannot take closes the connection; the daemon lives on.
        world.disconnect();
        {
            auto raw = platform::ControlDeviceClient::open(world.socketPath());
            ASSERT_TRUE(raw);
            const std::uint8_t huge[12] = { 0x10, 0, 0, 0x83, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0 };
            ASSERT_EQ(::send(raw->fd(), huge, sizeof huge, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof huge));
            pollfd readable { raw->fd(), POLLIN, 0 };
            EXPECT_EQ(::poll(&readable, 1, 3000), 1) << "the connection stayed open";
            char byte = 0;
            const ssize_t got = ::recv(raw->fd(), &byte, 1, 0);
            // Closed by the daemon: an end of stream, or a reset for the unread bytes.
            EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the connection stayed open: " << got << " " << std::strerror(errno);
        }
        ASSERT_TRUE(world.connect()) << world.daemonLog();
        EXPECT_EQ(world.stopDaemon(), 0);
    });
}

// Stopping or killing the daemon lets a held open through at once, and nothing is
// watched after.
TEST(GuardDaemon, StoppingOrKillingTheDaemonLetsHeldOpensThrough)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        writeFile(root + "/held.txt", "x");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        ChildOpen held(world.path("/held.txt"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_FALSE(held.result(kStaysHeld));
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
        EXPECT_EQ(held.result(kPasses), 0);
        ChildOpen after(world.path("/held.txt"));
        EXPECT_EQ(after.result(kPasses), 0);

        // Killed, it cannot let anything through itself: the kernel does.
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        writeFile(root + "/other.txt", "x");
        ChildOpen heldAgain(world.path("/other.txt"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_FALSE(heldAgain.result(kStaysHeld));
        world.killDaemon();
        EXPECT_EQ(heldAgain.result(kPasses), 0);
    });
}

} // namespace
} // namespace vz::daemon::test

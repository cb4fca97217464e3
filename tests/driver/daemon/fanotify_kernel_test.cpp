// The driver's logic on the fanotify kernel within this very process, which plays the
// daemon: its own opens must pass, and a mount that goes away leaves the driver.
#include "driver/control_codes.h"
#include "driver/daemon/control_request.h"
#include "driver/guard_driver.h"
#include "driver/tick_source.h"
#include "platform/drives/mount_table_drives.h"
#include "platform/fanotify/fanotify_kernel.h"
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace vz::daemon::test {
namespace {

// Packs `value` into four bytes, low byte first, the form these control inputs take; 0x00000011
// becomes {0x11, 0, 0, 0}.
std::vector<std::uint8_t> le32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

// Gives the letter that `MountTableDrives` assigns to the mount at `root`, or 0 when no drive
// matches.
char letterOf(const std::string& root)
{
    for (const Drive& drive : platform::MountTableDrives().drives()) {
        // A drive's root ends in "/", so "/tmp/x" is compared as "/tmp/x/".
        if (drive.root == root + "/")
            return drive.letter;
    }
    // 0 doubles as "not found"; the test asserts against it before shifting by `letter - 'A'`.
    return 0;
}

// True once the eventfd was signalled within `limit`, and its counter has been read.
bool signalled(int eventFd, std::chrono::milliseconds limit)
{
    pollfd event { eventFd, POLLIN, 0 };
    // `poll` returns 1 only when the single descriptor is readable; a time-out (0) or an error
    // (-1) both count as "not signalled".
    if (::poll(&event, 1, static_cast<int>(limit.count())) != 1)
        return false;
    std::uint64_t count = 0;
    // Reading the 8-byte counter resets it to zero, so the next call waits for a fresh signal
    // rather than seeing this one again.
    return ::read(eventFd, &count, sizeof count) == sizeof count;
}

// This process plays the daemon: its own opens must not raise the request event, while a child's
// open does and waits for the answer.
TEST(FanotifyKernel, TheDaemonsOwnOpensPassAndAVanishedMountLeavesTheDriver)
{
    // The nested tmpfs gives a second drive, so that after it is detached the outer drive can be
    // checked to stay in the slot table and the mask.
    VZ_WITH_PRIVATE_TMPFS(root, {
        std::filesystem::create_directories(root + "/inner");
        ASSERT_EQ(::mount("vz-inner", (root + "/inner").c_str(), "tmpfs", 0, "size=16m"), 0);
        writeFile(root + "/a.exe", "x");
        const char outer = letterOf(root);
        const char inner = letterOf(root + "/inner");
        ASSERT_NE(outer, 0);
        ASSERT_NE(inner, 0);

        platform::MountTableDrives drives;
        auto kernel = platform::FanotifyKernel::create(drives);
        ASSERT_TRUE(kernel) << kernel.error().text();
        driver::SteadyTickSource ticks;
        driver::GuardDriver guard(**kernel, ticks);
        ASSERT_EQ(guard.start(), driver::STATUS_SUCCESS);
        ASSERT_TRUE((*kernel)->startEvents());

        auto control = [&](std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength, std::vector<platform::UniqueFd>* fds = nullptr) {
            // Descriptors passed with a call are set only for the duration of its dispatch and
            // cleared afterwards, so a later call never sees them. `syncMarks` runs after every
            // call, before the test opens any file.
            ControlRequest request = ControlRequest::deviceControl(code, input, outputLength);
            (*kernel)->setCallDescriptors(fds);
            // `dispatch` fills in the request's status and output in place.
            guard.dispatch(*guard.controlDevice(), request);
            (*kernel)->setCallDescriptors(nullptr);
            (*kernel)->syncMarks();
            // Returned so the caller can read its status and output bytes, as the set-drives call
            // does to check the mask it sent back.
            return request;
        };
        std::vector<std::uint8_t> filter(sizeof(driver::DriverFilterRecord), 0);
        filter[0] = '*';
        EXPECT_EQ(control(driver::IOCTL_GUARD_SET_FILTER, filter, 0).status(), driver::STATUS_SUCCESS);
        const std::uint32_t mask = 1u << (outer - 'A') | 1u << (inner - 'A');
        const ControlRequest drivesSet = control(driver::IOCTL_GUARD_SET_DRIVES, le32(mask), 4);
        EXPECT_EQ(drivesSet.outputBytes(), le32(mask));
        platform::UniqueFd requestEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        std::vector<platform::UniqueFd> fds;
        fds.emplace_back(::dup(requestEvent.get()));
        control(driver::IOCTL_GUARD_REGISTER_EVENTS, le32(1), 4, &fds);
        control(driver::IOCTL_GUARD_ON, {}, 0);

        const int own = ::open((root + "/a.exe").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(own, 0);
        if (own >= 0)
            ::close(own);
        EXPECT_FALSE(signalled(requestEvent.get(), std::chrono::milliseconds(300))) << "the daemon's own open was held";

        ChildOpen other(root + "/a.exe");
        ASSERT_TRUE(signalled(requestEvent.get(), std::chrono::seconds(5)));
        EXPECT_FALSE(other.result(std::chrono::milliseconds(200)));
        control(driver::IOCTL_GUARD_ANSWER, le32(1), 0);
        EXPECT_EQ(other.result(std::chrono::seconds(3)), 0);

        // The file system below goes away: its drive leaves the slot table and the mask.
        ASSERT_EQ(::umount2((root + "/inner").c_str(), MNT_DETACH), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (guard.slot(static_cast<unsigned>(inner - 'A')) != nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(guard.slot(static_cast<unsigned>(inner - 'A')), nullptr);
        EXPECT_EQ(guard.snapshot().driveMask, 1u << (outer - 'A'));
        EXPECT_NE(guard.slot(static_cast<unsigned>(outer - 'A')), nullptr);

        guard.stop();
        (*kernel)->stopEvents();
    });
}

} // namespace
} // namespace vz::daemon::test

// The interception daemon on the real kernel: every test runs in a private mount
// namespace and marks only a tmpfs of its own.
#include "common/result.h"
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>

#include "driver/control_codes.h"
#include "driver/kernel_port.h"
#include "driver/nt_status.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A copy of `from` with the standard test file appended.
std::string infectedCopy(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to);
    std::ofstream(to, std::ios::binary | std::ios::app) << vz::test::standardTestFile();
    return to;
}

// Makes `levels` nested folders of the name `folder` below `root` through descriptors
// (the whole path is longer than a path may be) and a file `name` in the deepest.
void makeDeepFile(const std::string& root, int levels, const std::string& folder, const std::string& name, const std::string& content)
{
    platform::UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < levels && at.valid(); ++i) {
        ASSERT_EQ(::mkdirat(at.get(), folder.c_str(), 0755), 0);
        at = platform::UniqueFd(::openat(at.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(at.valid());
    platform::UniqueFd file(::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

// Any name the kernel gives is examined: a "\" of a file's own name (written "/" in
// the request, where it cannot be taken for a separator), a path too long for the
// request (shortened: the beginning, the mark of the part left out, the file name's
// end) and a path longer than the kernel tells (the mark alone). Exec too.
TEST(GuardDaemon, NamesWithABackslashAndOverlongPathsAreExamined)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        makeFolder(root + "/a\\b");
        writeFile(root + "/a\\b/x.exe", vz::test::standardTestFile());
        std::filesystem::copy_file("/bin/true", root + "/a\\b/prog");
        ::chmod((root + "/a\\b/prog").c_str(), 0755);
        const std::string deepFolder = "/" + std::string(150, 'd');
        const std::string deep = deepFolder + "/" + std::string(150, 'e') + ".exe";
        makeFolder(root + deepFolder);
        writeFile(root + deep, vz::test::standardTestFile());
        const std::string level(250, 'f');
        makeDeepFile(root, 20, level, "x.exe", vz::test::standardTestFile());
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        const std::string drive = std::string(1, world.letter()) + ":";

        ChildOpen refused(world.path("/a\\b/x.exe"));
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        EXPECT_EQ(world.getRequest().name, drive + "\\a/b\\x.exe");
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(refused.result(kPasses), EPERM);

        ChildOpen run(world.path("/a\\b/prog"), ChildOpen::Kind::Exec);
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, drive + "\\a/b\\prog");
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(run.result(kPasses), EPERM);

        ChildOpen longName(world.path(deep));
        ASSERT_TRUE(world.waitForRequest());
        const Request request = world.getRequest();
        EXPECT_EQ(request.name, drive + "\\\\...\\" + std::string(96, 'e') + ".exe");
        EXPECT_LE(request.name.size(), driver::kRequestBufferSize - 1);
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(longName.result(kPasses), EPERM);

        // Reached folder by folder: no path names it.
        ChildOpen deepest(std::function<int()>([&] {
            if (::chdir(root.c_str()) != 0)
                return errno;
            for (int i = 0; i < 20; ++i) {
                if (::chdir(level.c_str()) != 0)
                    return errno;
            }
            return ::open("x.exe", O_RDONLY | O_CLOEXEC) < 0 ? errno : 0;
        }));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, drive + "\\\\...\\<Name Too Long>");
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(deepest.result(kPasses), EPERM);
    });
}

// Programs and libraries are known by their content as well: the loader maps a
// program it opened only for reading ("ld.so ./prog"), and dlopen loads a library of
// any name. A file of another content under such a name passes without a question.
TEST(GuardDaemon, ProgramsTheLoaderMapsAndLibrariesOfAnyNameAreExamined)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        infectedCopy("/bin/true", root + "/prog");
        std::filesystem::copy_file("/bin/true", root + "/clean-prog");
        infectedCopy(VZ_TEST_PLUGIN, root + "/libplug.bin");
        std::filesystem::copy_file(VZ_TEST_PLUGIN, root + "/clean-plugin.dat");
        writeFile(root + "/data.bin", "\x7f" "ELG not a program");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        const std::string loader = "/lib64/ld-linux-x86-64.so.2";

        ChildOpen allowed({ loader, world.path("/clean-prog") });
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        EXPECT_EQ(world.getRequest().name, world.driveName("/clean-prog"));
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(allowed.result(kPasses), 0) << "the allowed program did not run";

        ChildOpen refused({ loader, world.path("/prog") });
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/prog"));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(refused.result(kPasses), -1) << "the loader ran a refused program";

        ChildOpen loaded({ VZ_DLOPEN_PROBE, world.path("/clean-plugin.dat") });
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/clean-plugin.dat"));
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(loaded.result(kPasses), 0) << "the allowed library did not load";

        ChildOpen plugin({ VZ_DLOPEN_PROBE, world.path("/libplug.bin") });
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.getRequest().name, world.driveName("/libplug.bin"));
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(plugin.result(kPasses), -1) << "a refused library was loaded";

        ChildOpen data(world.path("/data.bin"));
        EXPECT_EQ(data.result(kPasses), 0);
        EXPECT_FALSE(world.waitForRequest(kStaysHeld)) << "a file that is no program was asked about";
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

// A child of this process that opens `path` when told and ends with the open's errno.
class ChildOpenOnCue {
public:
    explicit ChildOpenOnCue(const std::string& path)
    {
        if (::pipe2(m_cue, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char c = 0;
            if (::read(m_cue[0], &c, 1) != 1)
                ::_exit(200);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ::_exit(fd >= 0 ? 0 : errno);
        }
        ::close(m_cue[0]);
    }
    ~ChildOpenOnCue()
    {
        ::close(m_cue[1]);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    void open() const { vz::ignoreError(::write(m_cue[1], "o", 1), "a child that is gone shows in its exit"); }
    // Its open's errno once it ended.
    int result()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int m_cue[2] { -1, -1 };
    pid_t m_pid = -1;
};

std::vector<std::uint8_t> pidBytes(std::int32_t pid)
{
    const auto u = static_cast<std::uint32_t>(pid);
    return { static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24) };
}

// The service names its engine process, a child of its own, whose opens (the engine's
// files while it tests for the guard) must never wait for the service.
TEST(GuardDaemon, OnlyTheServicesChildItNamesIsLeftAloneAndOnlyUntilItIsUnnamed)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        // A file each: one found clean is not asked about again.
        for (const char* name : { "/a.exe", "/b.exe", "/c.exe" })
            writeFile(root + name, "x");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        const auto leave = [&](std::int32_t pid) {
            const std::vector<std::uint8_t> input = pidBytes(pid);
            auto reply = world.call(driver::IOCTL_GUARD_LEAVE_CHILD_ALONE, input, 0);
            return reply ? reply->status : 0xFFFFFFFFu;
        };

        // No child of the service: refused, and nothing changes.
        struct Case {
            const char* what;
            std::int32_t pid;
        };
        const pid_t grandchild = [] {
            // A process whose parent is not this one: the child of a child that ended.
            int ready[2];
            if (::pipe(ready) != 0)
                return pid_t(-1);
            const pid_t middle = ::fork();
            if (middle == 0) {
                const pid_t inner = ::fork();
                if (inner == 0) {
                    ::close(ready[1]);
                    ::sleep(5);
                    ::_exit(0);
                }
                vz::ignoreError(::write(ready[1], &inner, sizeof inner), "the test sees a missing pid");
                ::_exit(0);
            }
            pid_t inner = -1;
            vz::ignoreError(::read(ready[0], &inner, sizeof inner), "a missing pid fails the case");
            ::waitpid(middle, nullptr, 0);
            ::close(ready[0]);
            ::close(ready[1]);
            return inner;
        }();
        const Case refused[] = {
            { "the first process", 1 },
            { "a process that is not the service's child", grandchild },
            { "a pid no process has", 4194304 },
            { "a negative pid", -5 },
        };
        for (const Case& c : refused)
            EXPECT_EQ(leave(c.pid), driver::STATUS_ACCESS_DENIED) << c.what;
        auto shortInput = world.call(driver::IOCTL_GUARD_LEAVE_CHILD_ALONE, std::vector<std::uint8_t> { 1, 2 }, 0);
        ASSERT_TRUE(shortInput);
        EXPECT_NE(shortInput->status, driver::STATUS_SUCCESS) << "an input that is no pid";
        if (grandchild > 0)
            ::kill(grandchild, SIGKILL);

        // A child it did not name is asked about.
        {
            ChildOpenOnCue other(world.path("/a.exe"));
            other.open();
            ASSERT_TRUE(world.waitForRequest());
            EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
            EXPECT_EQ(other.result(), 0);
        }
        // The named child's open passes unasked.
        {
            ChildOpenOnCue engine(world.path("/b.exe"));
            ASSERT_EQ(leave(engine.pid()), driver::STATUS_SUCCESS);
            engine.open();
            EXPECT_FALSE(world.waitForRequest(kStaysHeld)) << "the named child's open was asked about";
            EXPECT_EQ(engine.result(), 0);
        }
        // Unnamed (pid 0), a child is asked about again.
        {
            ChildOpenOnCue engine(world.path("/c.exe"));
            ASSERT_EQ(leave(engine.pid()), driver::STATUS_SUCCESS);
            ASSERT_EQ(leave(0), driver::STATUS_SUCCESS);
            engine.open();
            ASSERT_TRUE(world.waitForRequest());
            EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
            EXPECT_EQ(engine.result(), 0);
        }
        EXPECT_NE(world.daemonLog().find("not the guard service's engine"), std::string::npos);
    });
}

// The client keeps the daemon's watch: it gets a duplicate of the fanotify group and the
// daemon's descriptor limit. A group is taken over only while no drive is watched, and
// only a fanotify group; a refused one leaves the daemon reading its own.
TEST(GuardDaemon, TheWatchIsSharedWithTheClientAndTakenOverOnlyBeforeAnyDriveIsWatched)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        writeFile(root + "/a.exe", "clean");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        auto kept = world.call(driver::IOCTL_GUARD_KEEP_GROUP, {}, 4);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->status, 0u);
        ASSERT_EQ(kept->descriptors.size(), 1u);
        ASSERT_EQ(kept->output.size(), 4u);
        const std::uint32_t limit = kept->output[0] | kept->output[1] << 8 | kept->output[2] << 16 | static_cast<std::uint32_t>(kept->output[3]) << 24;
        EXPECT_GE(limit, 64u) << "the daemon's descriptor limit";
        EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(kept->descriptors.front().get())), "anon_inode:[fanotify]");

        const platform::UniqueFd notAGroup(::eventfd(0, EFD_CLOEXEC));
        struct Case {
            const char* what;
            int descriptor;
        };
        for (const Case& c : { Case { "an eventfd", notAGroup.get() }, Case { "its own group, with drives watched", kept->descriptors.front().get() } }) {
            const int descriptors[] = { c.descriptor };
            auto taken = world.call(driver::IOCTL_GUARD_TAKE_GROUP, {}, 0, descriptors);
            ASSERT_TRUE(taken) << c.what;
            EXPECT_EQ(taken->status, driver::STATUS_INVALID_DEVICE_REQUEST) << c.what;
        }
        // Still reading its own group: an open is asked about.
        ChildOpen open(world.path("/a.exe"));
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        world.getRequest();
        EXPECT_EQ(world.answer(driver::kVerdictAllow), 0u);
        EXPECT_EQ(open.result(kPasses), 0);
        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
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
// A client that goes away (killed while an alert waits) leaves nobody to answer: the
// open set aside for the alert, the one asked about under the old hold and the one
// waiting its turn all go through at once, long before any time-out; the next client
// holds nothing until it switches the guard on.
TEST(GuardDaemon, AClientThatGoesAwayLetsEveryHeldOpenThroughAtOnce)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        for (const char* name : { "/alert.exe", "/asked.exe", "/waiting.exe" })
            writeFile(root + name, "x");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        ChildOpen alerting(world.path("/alert.exe"));
        ASSERT_TRUE(world.waitForRequest());
        const Request first = world.getRequestWithId();
        ASSERT_EQ(world.hold(first.id), 0u);
        ChildOpen asked(world.path("/asked.exe"));
        ASSERT_TRUE(world.waitForRequest());
        ASSERT_EQ(world.getRequestWithId().name, world.driveName("/asked.exe"));
        ASSERT_TRUE(world.call(driver::IOCTL_GUARD_HOLD, {}, 0));
        ChildOpen waiting(world.path("/waiting.exe"));
        EXPECT_FALSE(waiting.result(kStaysHeld));

        const auto gone = std::chrono::steady_clock::now();
        world.disconnect();
        for (ChildOpen* open : { &alerting, &asked, &waiting })
            EXPECT_EQ(open->result(kPasses), 0);
        // Well inside the driver's ten seconds: released by the close, not timed out.
        EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(8000));
        EXPECT_NE(world.daemonLog().find("went away while it guarded"), std::string::npos) << world.daemonLog();

        ASSERT_TRUE(world.connect());
        ChildOpen again(world.path("/alert.exe"));
        ASSERT_TRUE(world.waitForRequest());
        EXPECT_EQ(world.answer(driver::kVerdictRefuse), 0u);
        EXPECT_EQ(again.result(kPasses), EPERM);
    });
}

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

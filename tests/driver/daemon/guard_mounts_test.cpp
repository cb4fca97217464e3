// The guard watches file systems, not mounts: every way a plain process can reach a
// watched file (a bind mount made after the start, a mount namespace of its own, a user
// namespace as nobody, a file system mounted after the start) is examined, and named by
// the file's own drive.
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/session_agent_child.h"

#include "driver/control_codes.h"
#include "platform/drives/guard_drives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::daemon::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string eicar()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// A watched file and a program without extension on a file system.
void plantFiles(const std::string& top)
{
    std::filesystem::create_directories(top + "/dir");
    writeFile(top + "/dir/x.exe", eicar());
    writeFile(top + "/dir/prog", "#!/bin/sh\n# " + eicar() + "\nexit 0\n");
    ::chmod((top + "/dir/prog").c_str(), 0755);
}

// A process of its own running `body`; its exit code is the errno of what it tried.
class Child {
public:
    explicit Child(const std::function<int()>& body)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_pid = ::fork();
        if (m_pid == 0)
            ::_exit(body());
    }
    ~Child()
    {
        if (m_pid > 0 && !m_result) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::optional<int> result()
    {
        int status = 0;
        if (!m_result && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_result = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        return m_result;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_result;
};

int openErrno(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// exec: 0 when the program ran (and ended well), else the errno of execve.
int execErrno(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(path.c_str(), path.c_str(), nullptr);
        ::_exit(200 + (errno & 0x3F));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    return code >= 200 ? code - 200 : code;
}

// Becomes nobody in a user and mount namespace of its own, as any plain user can.
bool becomeNobodyInOwnNamespaces()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(vz::test::nobodyGid()) == 0 && ::setuid(vz::test::nobodyUid()) == 0
        && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
}

// Serves the child's questions (checking each names `expected`, refusing each) until it
// ends; its result.
std::optional<int> refusedRun(GuardWorld& world, Child& child, const std::string& expected)
{
    const auto deadline = Clock::now() + 8s;
    while (Clock::now() < deadline) {
        if (auto done = child.result())
            return done;
        if (world.waitForRequest(20ms)) {
            EXPECT_EQ(world.getRequest().name, expected);
            world.answer(driver::kVerdictRefuse);
        }
    }
    return std::nullopt;
}

// The letter the daemon published for the file system mounted at `top`, waited for.
char letterOf(const std::string& top, std::chrono::milliseconds limit = 5s)
{
    const auto deadline = Clock::now() + limit;
    do {
        auto drives = platform::readPublishedDrives(platform::guardDrivesPath());
        if (drives.ok()) {
            for (const Drive& drive : *drives) {
                if (drive.root == top + "/")
                    return drive.letter;
            }
        }
        std::this_thread::sleep_for(2ms);
    } while (Clock::now() < deadline);
    return '\0';
}

std::string driveName(char letter, const std::string& below)
{
    std::string name = std::string(1, letter) + ":" + below;
    for (char& c : name) {
        if (c == '/')
            c = '\\';
    }
    return name;
}

// An ext4 image of its own on a loop device, mounted at `at`; false (and why) when the
// machine gives no loop device or mkfs.ext4.
bool mountExt4Image(const std::string& image, const std::string& at, std::string& why, Clock::time_point& mounted)
{
    const std::string make = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        why = "mkfs.ext4 is not available";
        return false;
    }
    std::filesystem::create_directories(at);
    const std::string mount = "mount -o loop '" + image + "' '" + at + "' 2>/dev/null";
    mounted = Clock::now();
    if (std::system(mount.c_str()) != 0) {
        why = "no loop device can be had here";
        return false;
    }
    return true;
}

// The time from a mount to the guard holding the first open on it.
std::chrono::microseconds timeToAttach(GuardWorld& world, const std::string& file, Clock::time_point mounted)
{
    while (Clock::now() - mounted < 5s) {
        ChildOpen open(file);
        if (world.waitForRequest(5ms)) {
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - mounted);
            world.getRequest();
            // Let through untested: a clean answer would spare the file's later opens
            // the question (the kernel remembers it), and the ways below are to be asked.
            world.answer(driver::kVerdictAllowUnexamined);
            open.result(3s);
            return took;
        }
        open.result(3s);
    }
    return std::chrono::microseconds::max();
}

} // namespace

TEST(GuardMounts, EveryWayToAWatchedFileIsExaminedOnFileSystemsMountedBeforeAndAfterTheStart)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        plantFiles(root);
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        // File systems mounted after the start: a tmpfs, and an ext4 image when loop
        // devices can be had. Each is attached within a second.
        std::vector<std::string> tops { root };
        std::filesystem::create_directories(root + "/late");
        const auto mounted = Clock::now();
        ASSERT_EQ(::mount("vz-late", (root + "/late").c_str(), "tmpfs", 0, "size=16m"), 0);
        plantFiles(root + "/late");
        const auto took = timeToAttach(world, root + "/late/dir/x.exe", mounted);
        EXPECT_LT(took, 2s) << "a tmpfs mounted after the start was not attached";
        std::printf("attached a tmpfs %lld us after its mount\n", static_cast<long long>(took.count()));
        tops.push_back(root + "/late");
        std::string why;
        Clock::time_point ext4Mounted;
        if (mountExt4Image(root + "/ext4.img", root + "/img", why, ext4Mounted)) {
            plantFiles(root + "/img");
            const auto ext4Took = timeToAttach(world, root + "/img/dir/x.exe", ext4Mounted);
            EXPECT_LT(ext4Took, 2s) << "an ext4 image mounted after the start was not attached";
            std::printf("attached an ext4 image %lld us after its mount\n", static_cast<long long>(ext4Took.count()));
            tops.push_back(root + "/img");
        } else {
            std::printf("the ext4 image case is left out: %s\n", why.c_str());
        }

        int n = 0;
        for (const std::string& top : tops) {
            const char letter = letterOf(top);
            ASSERT_NE(letter, '\0') << top << " got no letter";
            const std::string xName = driveName(letter, "/dir/x.exe");
            const std::string progName = driveName(letter, "/dir/prog");
            const std::string bind = root + "/bind" + std::to_string(++n);
            std::filesystem::create_directories(bind);
            ASSERT_EQ(::mount((top + "/dir").c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
            const std::string inner = root + "/inner" + std::to_string(n);
            std::filesystem::create_directories(inner);

            struct Way {
                const char* what;
                std::function<int()> body;
                std::string name;
            };
            const Way ways[] = {
                { "a plain open", [&] { return openErrno(top + "/dir/x.exe"); }, xName },
                { "a bind mount made after the start", [&] { return openErrno(bind + "/x.exe"); }, xName },
                { "a mount namespace of its own with a bind mount there",
                    [&] {
                        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                            || ::mount((top + "/dir").c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0)
                            return 99;
                        return openErrno(inner + "/x.exe");
                    },
                    xName },
                { "nobody in a user namespace", [&] { return becomeNobodyInOwnNamespaces() ? openErrno(top + "/dir/x.exe") : 99; }, xName },
                { "a program run", [&] { return execErrno(top + "/dir/prog"); }, progName },
                { "a program run by nobody in a user namespace", [&] { return becomeNobodyInOwnNamespaces() ? execErrno(top + "/dir/prog") : 99; }, progName },
            };
            for (const Way& way : ways) {
                Child child(way.body);
                EXPECT_EQ(refusedRun(world, child, way.name), EPERM) << way.what << " on " << top << "\n" << world.daemonLog();
            }
        }

        // The late tmpfs goes, as a user unmounts a stick: the guard holds nothing of it
        // open that would make the unmount fail as busy. It is detached, and the rest is
        // watched as before.
        ASSERT_EQ(::umount2((root + "/late").c_str(), 0), 0) << std::strerror(errno) << "\n" << world.daemonLog();
        writeFile(root + "/dir/y.exe", "y");
        ChildOpen still(world.path("/dir/y.exe"));
        ASSERT_TRUE(world.waitForRequest()) << world.daemonLog();
        EXPECT_EQ(world.getRequest().name, world.driveName("/dir/y.exe"));
        world.answer(driver::kVerdictAllow);
        EXPECT_EQ(still.result(3s), 0);
        EXPECT_EQ(world.daemonLog().find("cannot"), std::string::npos) << world.daemonLog();

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

// Letters stop at Z:; a file system beyond them is watched all the same, named below
// "/" on C:.
TEST(GuardMounts, AFileSystemBeyondZIsWatchedAndNamedOnC)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        std::string last;
        for (int i = 0; i < 26; ++i) {
            last = root + "/many/" + std::to_string(10 + i);
            std::filesystem::create_directories(last);
            ASSERT_EQ(::mount("vz-many", last.c_str(), "tmpfs", 0, "size=1m"), 0);
        }
        writeFile(last + "/z.exe", eicar());
        const std::string expected = driveName('C', last + "/z.exe");
        bool asked = false;
        const auto deadline = Clock::now() + 5s;
        while (!asked && Clock::now() < deadline) {
            ChildOpen open(last + "/z.exe");
            if (world.waitForRequest(20ms)) {
                asked = true;
                EXPECT_EQ(world.getRequest().name, expected);
                world.answer(driver::kVerdictRefuse);
                EXPECT_EQ(open.result(3s), EPERM);
            }
        }
        EXPECT_TRUE(asked) << "the file system beyond Z: was not watched\n" << world.daemonLog();
        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0);
    });
}

} // namespace vz::daemon::test

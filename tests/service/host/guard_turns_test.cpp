// The whole guard on the real kernel under attack by a plain program: a burst of
// opens by many processes, a name changed or unlinked while the file is tested, and an
// alert waiting for the person while other programs open files.
#include "tests/service/host/nobodys_agent.h"
#include "tests/service/host/service_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::service::test {
namespace {

constexpr std::chrono::milliseconds kRefused { 8000 };
constexpr std::chrono::milliseconds kPasses { 5000 };

// What a child that opened a file read from it: the test file's content, or not.
enum ReadOutcome : int { ReadClean = 0, Refused = 1, ReadInfected = 2, Failed = 3 };

int openAndRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EPERM ? Refused : Failed;
    char bytes[128] = {};
    const ssize_t got = ::read(fd, bytes, sizeof bytes - 1);
    ::close(fd);
    if (got < 0)
        return Failed;
    return std::string_view(bytes, static_cast<std::size_t>(got)).find("EICAR") != std::string_view::npos ? ReadInfected : ReadClean;
}

// Opens by 64 processes at once, 30,080 in all, one file in ten infected: every
// infected open is refused and every clean one passes; none waits so long that the
// driver lets it through unexamined. Afterwards the guard refuses as ever.
TEST(GuardTurns, ABurstOfOpensByManyProcessesLetsNoInfectedFileThrough)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        constexpr int kFiles = 500;
        for (int i = 0; i < kFiles; ++i) {
            if (i % 10 == 0)
                writeFile(world.files() + "x" + std::to_string(i) + ".exe", kTestVirus);
            else
                writeFile(world.files() + "c" + std::to_string(i) + ".txt", "clean text " + std::to_string(i));
        }
        constexpr int kProcesses = 64;
        constexpr int kOpensEach = 470;
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t child = ::fork();
            if (child == 0) {
                int wrong = 0;
                for (int n = 0; n < kOpensEach; ++n) {
                    const int i = (p * 37 + n * 7) % kFiles;
                    const bool infected = i % 10 == 0;
                    const std::string path = world.files() + (infected ? "x" : "c") + std::to_string(i) + (infected ? ".exe" : ".txt");
                    const int outcome = openAndRead(path);
                    if (outcome != (infected ? Refused : ReadClean)) {
                        static constexpr const char* kOutcomes[] = { "read clean", "refused", "read infected", "failed" };
                        std::fprintf(stderr, "in the burst: %s %s\n", path.c_str(), kOutcomes[outcome]);
                        ++wrong;
                    }
                }
                ::_exit(wrong > 250 ? 250 : wrong);
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        int wrongOpens = 0;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            wrongOpens += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        }
        EXPECT_EQ(wrongOpens, 0) << "opens let through or refused wrongly in the burst\n" << world.serviceLog();

        const std::string after = writeFile(world.files() + "after.exe", kTestVirus);
        ChildOpen refused(after);
        EXPECT_EQ(refused.result(kRefused), EPERM);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The file tested is the one the program opened: neither a name exchanged with a clean
// file's while the open is held, nor a file unlinked and read again through
// /proc/self/fd gets the infected content past the guard.
TEST(GuardTurns, TheFileTestedIsTheOneTheProgramOpened)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());

        // Read through /proc/self/fd after the unlink: only the descriptor leads to it.
        ChildOpen unlinked([&]() -> int {
            const std::string path = world.files() + "u.exe";
            const int writer = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (writer < 0)
                return 1000 + errno;
            const std::string content = kTestVirus;
            if (::write(writer, content.data(), content.size()) != static_cast<ssize_t>(content.size()) || ::unlink(path.c_str()) != 0)
                return 2000 + errno;
            const int again = ::open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_RDONLY | O_CLOEXEC);
            const int error = again < 0 ? errno : 0;
            if (again >= 0)
                ::close(again);
            ::close(writer);
            return error;
        });
        EXPECT_EQ(unlinked.result(kRefused), EPERM) << world.serviceLog();

        // The names of an infected and a clean file swapped over and over while 300
        // programs open the infected one's name.
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        const std::string clean = writeFile(world.files() + "y.exe", "nothing to see");
        std::atomic<bool> stop { false };
        std::atomic<int> swaps { 0 };
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::syscall(SYS_renameat2, AT_FDCWD, infected.c_str(), AT_FDCWD, clean.c_str(), RENAME_EXCHANGE) != 0)
                    break;
                ++swaps;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        int through = 0;
        int refusedCount = 0;
        int cleanReads = 0;
        for (int i = 0; i < 300; ++i) {
            ChildOpen reader([&] { return openAndRead(infected); });
            const std::optional<int> outcome = reader.result(kRefused);
            if (outcome == ReadInfected)
                ++through;
            if (outcome == Refused)
                ++refusedCount;
            if (outcome == ReadClean)
                ++cleanReads;
        }
        stop.store(true);
        swapper.join();
        EXPECT_EQ(through, 0) << "the infected content was read through a swapped name";
        // Both files stood under the name in turn, so the swaps really met the opens.
        EXPECT_GT(swaps.load(), 300);
        EXPECT_GT(refusedCount, 0) << "no open of the infected file was refused at all";
        EXPECT_GT(cleanReads, 0) << "the clean file never stood under the name";
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// While an alert waits for the person, the guard goes on: a clean file opened
// meanwhile passes, and an infected one waits for its own alert instead of being let
// through after the driver's time-out.
TEST(GuardTurns, AnAlertWaitingHoldsUpNoOtherOpen)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        const auto agent = startNobodysAgent(world, 0); // answers no alert
        ASSERT_TRUE(agent->waitFor("state 1 0 ", kPasses)) << agent->log() << world.serviceLog();

        // The agent's own user opens: the alert is theirs to see.
        const std::string alerting = writeFile(world.files() + "x.exe", kTestVirus);
        ChildOpen held(openAs(alerting, vz::test::nobodyUid(), vz::test::nobodyGid()));
        ASSERT_TRUE(agent->waitFor("alert ", kPasses)) << agent->log() << world.serviceLog();

        const std::string clean = writeFile(world.files() + "notes.txt", "clean");
        ChildOpen passes(clean);
        EXPECT_EQ(passes.result(kPasses), 0) << world.serviceLog();
        const std::string second = writeFile(world.files() + "y.exe", kTestVirus);
        ChildOpen waiting(openAs(second, vz::test::nobodyUid(), vz::test::nobodyGid()));
        EXPECT_FALSE(waiting.result(std::chrono::milliseconds(11'000))) << "let through while the first alert waited";
        EXPECT_FALSE(held.result(std::chrono::milliseconds(0)));
        // Nobody answers: the agent goes, and Block Access stands for both.
        agent->kill();
        EXPECT_EQ(held.result(kRefused), EPERM) << world.serviceLog();
        EXPECT_EQ(waiting.result(kRefused), EPERM) << world.serviceLog();
        EXPECT_EQ(world.countLines("viridx.dat", second), 1);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// A file whose test takes long (an archive of archives of zeros) opened by one user
// holds up only that open: another user's infected open meanwhile is refused at once.
TEST(GuardTurns, AFileSlowToTestHoldsUpNoOtherUsersOpen)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        // An archive of archives of 90 MB of zeros (each below the engine's size limit
        // for one member; one file under five names): 2 MB on disk, seconds to test.
        const std::string folder = world.files() + "bomb";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string make = "cd '" + folder + "' && head -c 90M /dev/zero > z0 && for i in 1 2 3 4; do ln z0 z$i; done && "
            "zip -q -9 inner.zip z? && rm z? && for i in 1 2 3; do cp inner.zip i$i.zip; done && zip -q -0 ../bomb.zip inner.zip i?.zip && "
            "cd .. && rm -r '" + folder + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        ASSERT_EQ(::chown((world.files() + "bomb.zip").c_str(), vz::test::nobodyUid(), vz::test::nobodyGid()), 0);
        const std::string infected = writeFile(world.files() + "other.exe", kTestVirus);
        constexpr uid_t kOtherUser = 64123;

        const auto started = std::chrono::steady_clock::now();
        ChildOpen slow(openAs(world.files() + "bomb.zip", vz::test::nobodyUid(), vz::test::nobodyGid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto asked = std::chrono::steady_clock::now();
        ChildOpen other(openAs(infected, kOtherUser, kOtherUser));
        EXPECT_EQ(other.result(kRefused), EPERM) << world.serviceLog();
        const auto refusedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        const bool slowStillWaits = !slow.result(std::chrono::milliseconds(0));
        EXPECT_EQ(slow.result(std::chrono::milliseconds(15'000)), 0) << world.serviceLog();
        const auto slowTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("[ turns ] the slow archive's open took %lld ms; another user's infected open meanwhile was refused after %lld ms\n",
            static_cast<long long>(slowTook.count()), static_cast<long long>(refusedAfter.count()));
        EXPECT_TRUE(slowStillWaits) << "the archive was tested too quickly to show anything (" << slowTook.count() << " ms)\n"
                                    << world.serviceLog();
        EXPECT_LT(refusedAfter.count(), 1000) << "the other open waited for the slow one";
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

} // namespace
} // namespace vz::service::test

// Files found clean, remembered by the kernel: the daemon marks a file the service
// tested and allowed, so its next opens are not asked about, until it is written, the
// guard is switched off or on, or the service lets go of the control device.
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"

#include <gtest/gtest.h>

#include "driver/nt_status.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::daemon::test {
namespace {

constexpr std::chrono::milliseconds kPasses { 3000 };
// An open that is asked about is held until its answer (or the ten-second time-out):
// one that passes within kPasses and left no request was not asked about.
constexpr std::chrono::milliseconds kNoRequest { 200 };
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

unsigned long inodeOf(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return static_cast<unsigned long>(status.st_ino);
}

bool isMarked(const GuardWorld& world, const std::string& path)
{
    const std::vector<unsigned long> marked = world.cleanMarkedInodes();
    return std::find(marked.begin(), marked.end(), inodeOf(path)) != marked.end();
}

// An open asked about and answered with `verdict`; the opener's result.
std::optional<int> askedAndAnswered(GuardWorld& world, const std::string& path, std::int32_t verdict, ChildOpen::Kind kind = ChildOpen::Kind::Open)
{
    ChildOpen open(path, kind);
    if (!world.waitForRequest()) {
        ADD_FAILURE() << path << " was not asked about\n" << world.daemonLog();
        return open.result(kPasses);
    }
    const Request asked = world.getRequestWithId();
    EXPECT_EQ(asked.name, world.driveName(path.substr(world.root().size())));
    EXPECT_EQ(world.answer(verdict, asked.id), 0u);
    return open.result(kPasses);
}

// The kernel's note of the file is gone within a moment (the daemon reads the report
// of a rename or link).
bool unmarkedWithin(const GuardWorld& world, const std::string& path)
{
    for (int i = 0; i < 100; ++i) {
        if (!isMarked(world, path))
            return true;
        ::usleep(10'000);
    }
    return false;
}

// The open passes without a request.
void passesUnasked(GuardWorld& world, const std::string& path, ChildOpen::Kind kind = ChildOpen::Kind::Open)
{
    ChildOpen open(path, kind);
    EXPECT_EQ(open.result(kPasses), 0) << path << " was held";
    EXPECT_FALSE(world.waitForRequest(kNoRequest)) << path << " was asked about";
}

TEST(CleanMarks, AFileFoundCleanIsNotAskedAboutAgainUntilItIsWritten)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string clean = writeFile(root + "/clean.exe", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(clean.c_str(), 0755), 0);
        const std::string other = writeFile(root + "/other.exe", "another clean file");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictAllow), 0);
        EXPECT_TRUE(isMarked(world, clean)) << "no mark on the file found clean";
        // Another file asked about in between: the driver's own "last examined" no
        // longer names the first one, only the kernel's mark spares it the question.
        EXPECT_EQ(askedAndAnswered(world, other, driver::kVerdictAllow), 0);
        passesUnasked(world, clean);
        passesUnasked(world, clean, ChildOpen::Kind::Exec);

        // Written (by the process playing the service, whose opens pass): the mark
        // goes with the first write, and the next open is examined again and refused.
        {
            platform::UniqueFd writer(::open(clean.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_TRUE(writer.valid());
            ASSERT_EQ(::write(writer.get(), kEicar.data(), kEicar.size()), static_cast<ssize_t>(kEicar.size()));
        }
        EXPECT_FALSE(isMarked(world, clean)) << "the mark outlived a write";
        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictRefuse), EPERM);

        // A truncate alone clears it too.
        const std::string cut = writeFile(root + "/cut.exe", "clean, then cut short");
        EXPECT_EQ(askedAndAnswered(world, cut, driver::kVerdictAllow), 0);
        EXPECT_TRUE(isMarked(world, cut));
        ASSERT_EQ(::truncate(cut.c_str(), 3), 0);
        EXPECT_FALSE(isMarked(world, cut)) << "the mark outlived a truncate";
        // (Asked about again although it was the last file examined: the driver's own
        // note goes by the stamp, which the truncate changed.)
        EXPECT_EQ(askedAndAnswered(world, cut, driver::kVerdictAllow), 0);

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

TEST(CleanMarks, OnlyACleanAnswerMarksAndAFileOpenForWritingIsNeverMarked)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string refused = writeFile(root + "/refused.exe", "bad");
        const std::string unexamined = writeFile(root + "/unexamined.exe", "let through untested");
        const std::string alerting = writeFile(root + "/alert.exe", "infected, allowed by the person");
        const std::string written = writeFile(root + "/written.exe", "clean while someone writes");
        const std::string other = writeFile(root + "/other.exe", "another clean file");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        EXPECT_EQ(askedAndAnswered(world, refused, driver::kVerdictRefuse), EPERM);
        EXPECT_EQ(askedAndAnswered(world, unexamined, driver::kVerdictAllowUnexamined), 0);
        // An alert's open, set aside and then allowed: the person's choice, not a
        // clean test.
        {
            ChildOpen open(alerting);
            ASSERT_TRUE(world.waitForRequest());
            const Request asked = world.getRequestWithId();
            EXPECT_EQ(world.hold(asked.id), 0u);
            EXPECT_EQ(world.answer(driver::kVerdictAllow, asked.id), 0u);
            EXPECT_EQ(open.result(kPasses), 0);
        }
        // The kernel places no mark on a file open for writing: a write through that
        // descriptor later would find no mark to clear.
        {
            platform::UniqueFd writer(::open(written.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(writer.valid());
            EXPECT_EQ(askedAndAnswered(world, written, driver::kVerdictAllow), 0);
            EXPECT_FALSE(isMarked(world, written));
            EXPECT_EQ(askedAndAnswered(world, other, driver::kVerdictAllow), 0);
            EXPECT_EQ(askedAndAnswered(world, written, driver::kVerdictAllow), 0);
        }
        EXPECT_TRUE(world.cleanMarkedInodes() == std::vector<unsigned long> { inodeOf(other) });

        // The refused one is refused at once (the driver's last refused name), the
        // others are asked about again.
        {
            ChildOpen again(refused);
            EXPECT_EQ(again.result(kPasses), EPERM);
        }
        EXPECT_FALSE(isMarked(world, refused));
        EXPECT_EQ(askedAndAnswered(world, unexamined, driver::kVerdictAllow), 0);
        EXPECT_EQ(askedAndAnswered(world, alerting, driver::kVerdictAllow), 0);

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

TEST(CleanMarks, ChangedContentAndNewNamesAreAskedAboutAgainAndEmptyFilesNeverAre)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string changing = writeFile(root + "/changing.exe", "clean when the test began");
        const std::string empty = writeFile(root + "/empty.exe", "");
        const std::string plain = writeFile(root + "/tool.dat", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(plain.c_str(), 0755), 0);
        const std::string other = writeFile(root + "/other.exe", "another clean file");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        // Written while the service tests it: the clean verdict was on the old
        // content, so nothing is remembered and the next open is asked about.
        {
            ChildOpen open(changing);
            ASSERT_TRUE(world.waitForRequest());
            const Request asked = world.getRequestWithId();
            {
                platform::UniqueFd writer(::open(changing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ASSERT_TRUE(writer.valid());
                ASSERT_EQ(::write(writer.get(), kEicar.data(), kEicar.size()), static_cast<ssize_t>(kEicar.size()));
            }
            EXPECT_EQ(world.answer(driver::kVerdictAllow, asked.id), 0u);
            EXPECT_EQ(open.result(kPasses), 0);
        }
        EXPECT_FALSE(isMarked(world, changing)) << "a verdict on the old content was remembered";
        EXPECT_EQ(askedAndAnswered(world, other, driver::kVerdictAllow), 0);
        EXPECT_EQ(askedAndAnswered(world, changing, driver::kVerdictRefuse), EPERM);

        // An empty file holds nothing to find: its opens (a new file's, most often)
        // are answered at once, and it is asked about once it has content.
        passesUnasked(world, empty);
        ASSERT_EQ(::chmod(empty.c_str(), 0755), 0);
        {
            ChildOpen run(empty, ChildOpen::Kind::Exec);
            EXPECT_EQ(run.result(kPasses), ENOEXEC) << "the empty program was held";
            EXPECT_FALSE(world.waitForRequest(kNoRequest)) << "the empty program was asked about";
        }
        EXPECT_FALSE(isMarked(world, empty));
        writeFile(empty, std::string(kEicar));
        EXPECT_EQ(askedAndAnswered(world, empty, driver::kVerdictRefuse), EPERM);

        // A file of an unwatched kind passes unasked, and the kernel is told so: its
        // next opens pass without a question, its runs are asked about.
        passesUnasked(world, plain);
        EXPECT_TRUE(isMarked(world, plain)) << "the kernel was not told of a file of an unwatched kind";
        passesUnasked(world, plain);
        EXPECT_EQ(askedAndAnswered(world, plain, driver::kVerdictAllowUnexamined, ChildOpen::Kind::Exec), 0);

        // Renamed to a program's name, it is examined: the daemon takes the note off
        // when the kernel reports the rename.
        const std::string renamed = root + "/tool.exe";
        ASSERT_EQ(::rename(plain.c_str(), renamed.c_str()), 0);
        EXPECT_TRUE(unmarkedWithin(world, renamed)) << "the note outlived the rename";
        EXPECT_EQ(askedAndAnswered(world, renamed, driver::kVerdictAllowUnexamined), 0);
        EXPECT_EQ(askedAndAnswered(world, renamed, driver::kVerdictRefuse, ChildOpen::Kind::Exec), EPERM);

        // A second name by a link: the same. A file that has two names already is
        // never noted.
        const std::string linked = writeFile(root + "/linked.dat", "one name, then two");
        passesUnasked(world, linked);
        EXPECT_TRUE(isMarked(world, linked));
        ASSERT_EQ(::link(linked.c_str(), (root + "/linked.txt").c_str()), 0);
        EXPECT_TRUE(unmarkedWithin(world, linked)) << "the note outlived a new link";
        EXPECT_EQ(askedAndAnswered(world, root + "/linked.txt", driver::kVerdictAllowUnexamined), 0);
        passesUnasked(world, linked);
        EXPECT_FALSE(isMarked(world, linked)) << "a file of two names was noted";

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

TEST(CleanMarks, GuardOffOnAndTheClientsCloseForgetEveryMarkButKeepTheFileSystemWatched)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string clean = writeFile(root + "/clean.exe", "clean");
        const std::string other = writeFile(root + "/other.exe", "another clean file");
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());

        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictAllow), 0);
        EXPECT_EQ(askedAndAnswered(world, other, driver::kVerdictAllow), 0);
        EXPECT_EQ(world.cleanMarkedInodes().size(), 2u);

        // Off and on again (as after new definitions): both are asked about again.
        ASSERT_TRUE(world.call(driver::IOCTL_GUARD_OFF, {}, 0));
        EXPECT_TRUE(world.cleanMarkedInodes().empty());
        EXPECT_TRUE(world.hasFileSystemMarks()) << "the forget took the file system's mark";
        ASSERT_TRUE(world.call(driver::IOCTL_GUARD_ON, {}, 0));
        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictAllow), 0);
        EXPECT_EQ(askedAndAnswered(world, other, driver::kVerdictAllow), 0);
        passesUnasked(world, clean);

        // A guard-on alone forgets too.
        ASSERT_TRUE(world.call(driver::IOCTL_GUARD_ON, {}, 0));
        EXPECT_TRUE(world.cleanMarkedInodes().empty());
        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictAllow), 0);

        // The service goes: nothing it found clean stays marked for the next one.
        world.disconnect();
        EXPECT_TRUE(world.cleanMarkedInodes().empty());
        ASSERT_TRUE(world.connect());
        EXPECT_EQ(askedAndAnswered(world, clean, driver::kVerdictAllow), 0);

        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

} // namespace
} // namespace vz::daemon::test

// A scan killed in the middle of a quarantine move loses nothing: after the next
// start's reconcile every file is in place as it was, or in the quarantine, owner-only,
// with its index entry.
#include "vodazedad/scan/quarantine_store.h"

#include "common/files.h"
#include "common/folder.h"
#include "common/records/quarantine_index.h"
#include "tests/vodazedad/scan/infection_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::scan {
namespace {

using test::Installation;
using vz::test::readAll;

unsigned modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Quarantines the file in a child that is killed (SIGKILL) right after `step`.
void quarantineKilledAfter(Installation& inst, const std::string& path, QuarantineStep step)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        inst.store.setStepHook([step](QuarantineStep reached) {
            if (reached == step)
                ::raise(SIGKILL);
        });
        inst.store.quarantine(path, "Eicar-Test-Signature");
        ::_exit(0); // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move did not reach its step";
}

TEST(QuarantineCrash, AKillAfterAnyStepLeavesTheFileInPlaceOrQuarantinedWithItsEntry)
{
    struct Case {
        const char* name;
        QuarantineStep step;
        bool quarantined; // where the file is once the next start has reconciled
    } cases[] = {
        { "number reserved", QuarantineStep::Reserved, false },
        { "moved", QuarantineStep::Moved, true },
        { "entry written", QuarantineStep::Recorded, true },
        { "made private", QuarantineStep::Private, true },
        { "named", QuarantineStep::Named, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        std::string path = inst.infected("a.exe", "infected content");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        quarantineKilledAfter(inst, path, c.step);

        // The next start.
        QuarantineStore next(inst.location, inst.clock);
        next.reconcile();

        auto index = records::readQuarantineIndex(inst.location);
        auto left = files::listDirectory(inst.location.quarantineFolder()).valueOr({});
        if (c.quarantined) {
            EXPECT_FALSE(files::exists(path));
            EXPECT_EQ(readAll(inst.quarantined("AV0.QRT")), "infected content");
            EXPECT_EQ(modeOf(inst.quarantined("AV0.QRT")), 0600u);
            ASSERT_TRUE(index.ok());
            ASSERT_EQ(index->size(), 1u); // never written twice
            EXPECT_EQ((*index)[0].fileName, "AV0.QRT");
            EXPECT_EQ((*index)[0].formerPath, path);
            // No intent or pending name left over; the mode file stays for the restore.
            EXPECT_EQ(left.size(), 2u);
            EXPECT_EQ(readAll(inst.quarantined("AV0.QRT.mode")), "0755\n");
        } else {
            EXPECT_EQ(readAll(path), "infected content");
            EXPECT_EQ(modeOf(path), 0755u);
            EXPECT_TRUE(!index.ok() || index->empty());
            EXPECT_TRUE(left.empty()) << "the intent and the mode file went";
        }
        // A reconciled quarantine takes the next file as usual.
        std::string second = inst.infected("b.exe");
        EXPECT_EQ(next.quarantine(second, "v").code, records::RecordCode::Quarantined);
        EXPECT_EQ(next.reconcile(), 0);
    }
}

TEST(QuarantineCrash, ReconcileLeavesFilesThatAreNotItsOwnAlone)
{
    Installation inst;
    // An intent whose lines are cut, and one that names another file than itself.
    ASSERT_TRUE(files::replaceFile(inst.quarantined("AV0.QRT.intent"), "05/03/2006 14:07\r\nAV0.Q").ok());
    ASSERT_TRUE(files::replaceFile(inst.quarantined("AV1.QRT.intent"), "05/03/2006 14:07\r\nAV7.QRT\r\nv\r\n/x\r\n").ok());
    ASSERT_TRUE(files::replaceFile(inst.quarantined("AV1.QRT.pending"), "data").ok());
    EXPECT_EQ(inst.store.reconcile(), 0);
    EXPECT_EQ(files::listDirectory(inst.location.quarantineFolder())->size(), 3u);
    EXPECT_FALSE(files::exists(inst.location.quarantineIndex()));
}

// Ages a file's modification time by `seconds`.
void age(const std::string& path, int seconds)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(QuarantineCrash, AKillWhileAReservationIsWrittenLeavesNothingBehindAfterReconcile)
{
    Installation inst;
    struct Case {
        const char* name;
        int ageSeconds;  // -1: not made by the case's own writer
        bool remains;
    } cases[] = {
        { ".AV0.QRT.intent.part-99999", 120, false }, // a createFile killed before its link
        { ".AV0.QRT.mode.part-99999", 120, false },
        { ".AV1.QRT.intent.part-1", 0, true },        // pid 1 lives: maybe a createFile at work now
        { ".AV3.QRT.intent.part-999999999", 0, false }, // fresh, but its writer is gone
        { "AV2.QRT.intent", 120, false },             // empty: an earlier version's cut reservation
        { "AV2.QRT.mode", 120, false },               // ...and its mode file
        { "notours.intent", 120, true },              // not one of our names: left alone
        { ".notes.part", 120, true },                 // no part file of ours
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(files::replaceFile(inst.quarantined(c.name), std::string(c.name) == "AV2.QRT.mode" ? "0644\n" : "").ok());
        if (c.ageSeconds > 0)
            age(inst.quarantined(c.name), c.ageSeconds);
    }
    inst.store.reconcile();
    for (const auto& c : cases)
        EXPECT_EQ(files::exists(inst.quarantined(c.name)), c.remains) << c.name;

    // The numbers are free again, and a reservation is never left cut: the next file
    // is AV0.QRT, with nothing beside it but its mode file.
    std::string path = inst.infected("a.exe");
    EXPECT_EQ(inst.store.quarantine(path, "v").code, records::RecordCode::Quarantined);
    EXPECT_TRUE(files::exists(inst.quarantined("AV0.QRT")));
    EXPECT_FALSE(files::exists(inst.quarantined("AV0.QRT.intent")));
    for (const auto& e : files::listDirectory(inst.location.quarantineFolder()).valueOr({}))
        EXPECT_TRUE(e.name.find(".part-") == std::string::npos || e.name == ".AV1.QRT.intent.part-1") << e.name;
}

TEST(QuarantineCrash, KillsAtAnyMomentLeaveNoIntentPendingOrPartFileAfterReconcile)
{
    Installation inst;
    std::uint32_t seed = 12345;
    for (int round = 0; round < 30; ++round) {
        std::string path = inst.infected("f" + std::to_string(round) + ".exe", "infected content");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            inst.store.quarantine(path, "Eicar-Test-Signature");
            ::_exit(0);
        }
        seed = seed * 1103515245u + 12345u;
        ::usleep((seed >> 16) % 1500); // somewhere inside the move, or after it
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QuarantineStore(inst.location, inst.clock).reconcile();
        for (const auto& e : files::listDirectory(inst.location.quarantineFolder()).valueOr({})) {
            EXPECT_EQ(e.name.find(".intent"), std::string::npos) << round << " " << e.name;
            EXPECT_EQ(e.name.find(".pending"), std::string::npos) << round << " " << e.name;
            EXPECT_EQ(e.name.find(".part-"), std::string::npos) << round << " " << e.name;
        }
        // Every file is where it was or in the quarantine with its entry.
        if (!files::exists(path)) {
            auto index = records::readQuarantineIndex(inst.location);
            ASSERT_TRUE(index.ok());
            EXPECT_TRUE(std::any_of(index->begin(), index->end(), [&](const auto& e) { return e.formerPath == path; })) << round;
        }
    }
}

TEST(QuarantineCrash, AReservationAppearsWholeOrNotAtAll)
{
    Installation inst;
    auto q = files::Folder::open(inst.location.quarantineFolder());
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->createFile("AV0.QRT.intent", "whole\r\n").ok());
    EXPECT_EQ(readAll(inst.quarantined("AV0.QRT.intent")), "whole\r\n");
    // A taken name is refused, and neither the name's content nor a part file changes.
    auto again = q->createFile("AV0.QRT.intent", "other\r\n");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(readAll(inst.quarantined("AV0.QRT.intent")), "whole\r\n");
    EXPECT_EQ(files::listDirectory(inst.location.quarantineFolder())->size(), 1u);
}

} // namespace
} // namespace vz::scan

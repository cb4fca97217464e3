/*
 * Tests QuarantineStore moving infected files into the Quarantine folder under the names
 * AV<n>.QRT, numbered upward. Each move leaves an owner-only file, a .mode file that keeps the
 * original mode, and an index entry of four CRLF-ended lines: time, file name, virus name and
 * former path. The cases cover numbering when the count names a file that is still there, or a
 * name an entry still holds. They also cover a move from another file system that is undone when
 * the index cannot be written, and refusals that leave the file and its mode untouched. The last
 * case checks that names with line breaks still read back exactly.
 */
#include "vodazedad/scan/quarantine_store.h"

#include "common/files.h"
#include "common/records/quarantine_index.h"
#include "tests/vodazedad/scan/infection_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::scan {
namespace {

using records::RecordCode;
using test::Installation;
using vz::test::readAll;

// Outcomes are compared whole, text and record code together.
const InfectionOutcome Quarantined { "File quarantained", RecordCode::Quarantined };
const InfectionOutcome NotMoved { "File can't be moved", RecordCode::InfectionLeft };

// Sorted so that comparisons don't depend on directory order; a folder that cannot be listed gives
// an empty list.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : files::listDirectory(folder).valueOr({}))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QuarantineStore, NumbersFilesFromAnEmptyQuarantineUpward)
{
    Installation inst;
    EXPECT_EQ(inst.store.count(), 0);
    std::string first = inst.infected("first.exe", "one");
    // The file name and the virus name hold format specifiers; the expected index text shows that
    // they are stored literally.
    std::string second = inst.infected("100%d.exe", "two");

    EXPECT_EQ(inst.store.quarantine(first, "Eicar"), Quarantined);
    EXPECT_EQ(inst.store.quarantine(second, "W32/%s"), Quarantined);

    EXPECT_EQ(readAll(inst.quarantined("AV0.QRT")), "one"); // moved unchanged
    EXPECT_EQ(readAll(inst.quarantined("AV1.QRT")), "two");
    EXPECT_FALSE(files::exists(first));
    EXPECT_FALSE(files::exists(second));
    EXPECT_EQ(inst.store.count(), 2);
    // The time line is the same for both entries because the Installation's clock is fixed.
    EXPECT_EQ(readAll(inst.location.quarantineIndex()),
        "05/03/2006 14:07\r\nAV0.QRT\r\nEicar\r\n" + first + "\r\n"
        "05/03/2006 14:07\r\nAV1.QRT\r\nW32/%s\r\n" + second + "\r\n");
}

TEST(QuarantineStore, TakesTheNextFreeNumberWhenTheCountNamesAFileStillThere)
{
    Installation inst;
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(inst.store.quarantine(inst.infected("f" + std::to_string(n), "old" + std::to_string(n)), "v"), Quarantined);
    // The quarantine manager deletes the first item: its file and its entry go.
    ASSERT_TRUE(files::remove(inst.quarantined("AV0.QRT")).ok());
    ASSERT_TRUE(records::rewriteQuarantineIndex(inst.location, [](const records::QuarantineEntry& e) { return e.fileName != "AV0.QRT"; }).ok());
    // With two entries left, the count names AV2.QRT, which still holds old2, so the new file has
    // to go to AV3.QRT.
    ASSERT_EQ(inst.store.count(), 2); // which names AV2.QRT, still in the quarantine

    std::string path = inst.infected("new.exe", "new");
    EXPECT_EQ(inst.store.quarantine(path, "Eicar"), Quarantined);
    EXPECT_FALSE(files::exists(path));
    EXPECT_EQ(readAll(inst.quarantined("AV2.QRT")), "old2"); // never replaced
    EXPECT_EQ(readAll(inst.quarantined("AV3.QRT")), "new");
    auto entries = records::readQuarantineIndex(inst.location);
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ(entries->back().fileName, "AV3.QRT");
    EXPECT_EQ(entries->back().formerPath, path);
}

TEST(QuarantineStore, ANameAnEntryStillHoldsIsNeverGivenAgain)
{
    Installation inst;
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(inst.store.quarantine(inst.infected("f" + std::to_string(n)), "v"), Quarantined);
    // AV2.QRT's file was removed by hand and AV0's entry by the manager: the count
    // names AV2.QRT, whose entry would restore a new file to f2's place.
    ASSERT_TRUE(files::remove(inst.quarantined("AV2.QRT")).ok());
    ASSERT_TRUE(records::rewriteQuarantineIndex(inst.location, [](const records::QuarantineEntry& e) { return e.fileName != "AV0.QRT"; }).ok());
    std::string path = inst.infected("new.exe", "new");
    EXPECT_EQ(inst.store.quarantine(path, "Eicar"), Quarantined);
    // AV2.QRT stays absent: the new file passed over the name that AV2's remaining entry still
    // refers to.
    EXPECT_FALSE(files::exists(inst.quarantined("AV2.QRT")));
    EXPECT_EQ(readAll(inst.quarantined("AV3.QRT")), "new");
}

TEST(QuarantineStore, QuarantinedFileIsOwnerOnly)
{
    // Every mode tried, from the wider 0777 to the narrower 0400, must come out as exactly 0600.
    for (unsigned mode : { 0755u, 0644u, 0777u, 0400u }) {
        SCOPED_TRACE(mode);
        Installation inst;
        std::string path = inst.infected("a.exe");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(inst.store.quarantine(path, "Eicar"), Quarantined);
        auto st = files::status(inst.quarantined("AV0.QRT"));
        ASSERT_TRUE(st.ok());
        EXPECT_EQ(st->mode, 0600u);
    }
}

TEST(QuarantineStore, MoveFromAnotherFileSystemKeepsExactlyOneCopy)
{
    Installation inst;
    auto shm = files::status("/dev/shm");
    auto mine = files::status(inst.dir.path());
    // Only a real cross-device move tests the copy path, so the test skips when /dev/shm shares
    // the temp folder's device or cannot be read.
    if (!shm || !mine || shm->device == mine->device)
        GTEST_SKIP() << "no second file system to move from";
    std::string folder = "/dev/shm/vz-quarantine-test-" + std::to_string(::getpid());
    ASSERT_TRUE(files::makeFolder(folder).ok());
    // Half a megabyte of content, so that the check on the copy covers more than a trivial file.
    std::string content(500000, 'v');
    std::string path = folder + "/big.exe";
    ASSERT_TRUE(files::replaceFile(path, content).ok());
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);

    EXPECT_EQ(inst.store.quarantine(path, "Eicar"), Quarantined);
    EXPECT_FALSE(files::exists(path));
    EXPECT_EQ(readAll(inst.quarantined("AV0.QRT")), content);
    EXPECT_EQ(files::status(inst.quarantined("AV0.QRT"))->mode, 0600u);
    const std::vector<std::string> item = { "AV0.QRT", "AV0.QRT.mode" };
    EXPECT_EQ(namesIn(inst.location.quarantineFolder()), item);
    EXPECT_EQ(readAll(inst.quarantined("AV0.QRT.mode")), "0755\n"); // the mode it had, for its restore
    EXPECT_EQ(inst.store.count(), 1);

    // When the index cannot be written the file goes back across, once.
    std::string again = folder + "/again.exe";
    ASSERT_TRUE(files::replaceFile(again, content).ok());
    // Removing the index and then the Reports folder makes the index write fail, which forces the
    // store to undo a move it has already made.
    ASSERT_TRUE(files::remove(inst.location.quarantineIndex()).ok());
    ASSERT_EQ(::rmdir(inst.location.reportsFolder().c_str()), 0);
    EXPECT_EQ(inst.store.quarantine(again, "Eicar"), NotMoved);
    EXPECT_EQ(readAll(again), content);
    EXPECT_EQ(namesIn(inst.location.quarantineFolder()), item) << "the put-back file's mode file went with it";
    // The source folder holds only the put-back file, with nothing left over beside it.
    EXPECT_EQ(namesIn(folder), std::vector<std::string> { "again.exe" });

    // /dev/shm is outside the TempDir, so the test clears it up by hand.
    ASSERT_TRUE(files::remove(again).ok());
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
}

TEST(QuarantineStore, LeavesTheFileInPlaceWhenItCannotBeKeptInTheQuarantine)
{
    struct Case {
        const char* name;
        bool reports;
        bool quarantine;
        bool symlink;
    } cases[] = {
        { "no Reports folder: no index entry, so no move", false, true, false },
        { "no Quarantine folder", true, false, false },
        { "a symbolic link is not a file to move", true, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vz::test::TempDir dir;
        if (c.reports)
            dir.mkdir("Reports");
        if (c.quarantine)
            dir.mkdir("Quarantine");
        std::string target = dir.write("a.exe", "infected");
        // path is what the store is given; in the symlink case target stays the regular file
        // behind it.
        std::string path = target;
        if (c.symlink) {
            path = dir.file("link.exe");
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        // Taken from the target so the test can show that a refused move never changes the real
        // file's mode.
        unsigned modeBefore = files::status(target)->mode;
        test::FixedClock clock;
        // A store built straight on the temp folder, since the Installation would create both
        // folders.
        QuarantineStore store(records::RecordLocation(dir.path()), clock);

        EXPECT_EQ(store.quarantine(path, "Eicar"), NotMoved);
        EXPECT_EQ(readAll(path), "infected");
        EXPECT_EQ(files::status(target)->mode, modeBefore);
        EXPECT_TRUE(namesIn(dir.file("Quarantine")).empty());
        EXPECT_EQ(store.count(), 0);
        // Reports must exist exactly when the case made it: the store never creates it.
        EXPECT_EQ(files::isDirectory(dir.file("Reports")), c.reports); // no folder made
    }
}

TEST(QuarantineStore, CraftedNameIsRestoredToExactlyWhereItWas)
{
    Installation inst;
    // The folder and file names hold LF and CRLF, and the virus name an LF. Reading back one entry
    // with exactly these values shows the breaks did not split it into extra lines.
    std::string folder = inst.dir.mkdir("scanned/x\n05\nAV7.QRT\nEvil");
    std::string path = inst.dir.write("scanned/x\n05\nAV7.QRT\nEvil/\r\nname", "bad");
    ASSERT_EQ(inst.store.quarantine(path, "Evil\nVirus"), Quarantined);
    EXPECT_EQ(inst.store.count(), 1);
    auto entries = records::readQuarantineIndex(inst.location);
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].fileName, "AV0.QRT");
    EXPECT_EQ((*entries)[0].virusName, "Evil\nVirus");
    EXPECT_EQ((*entries)[0].formerPath, path);
    // The next item still gets the next number.
    EXPECT_EQ(inst.store.quarantine(inst.infected("b"), "v"), Quarantined);
    EXPECT_TRUE(files::exists(inst.quarantined("AV1.QRT")));
}

} // namespace
} // namespace vz::scan

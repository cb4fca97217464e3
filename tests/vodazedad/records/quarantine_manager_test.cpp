// The quarantine screen: the list, Restore File and Delete, with the real quarantine
// store and the real file moves on temporary folders.
#include "vodazedad/records/quarantine_manager.h"

#include "common/files.h"
#include "common/records/quarantine_index.h"
#include "common/records/quarantine_mode.h"
#include "platform/quarantine/linux_quarantine_files.h"
#include "tests/common/records/record_fixture.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_environment.h"
#include "vodazedad/scan/quarantine_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::records {
namespace {

using test::FixedClock;
using test::sampleTime;
using vz::test::readAll;

// Every quarantine the tests make must return this outcome, so a move that fails stops the test at
// the quarantine call instead of surfacing in a later, less clear check.
const scan::InfectionOutcome Quarantined { "File quarantained", RecordCode::Quarantined };

// Stats the path without following a link, so a link reports its own mode; a missing path gives 0,
// and no mode these tests expect is 0.
unsigned modeOf(const std::string& path)
{
    auto s = files::status(path, files::FollowLinks::No);
    return s ? s->mode : 0u;
}

// An installation whose quarantine holds files of a folder `home/docs/`, moved there by
// the real quarantine store. Paths are taken without links, as the store records them.
struct QuarantineWorld {
    // Runs after every member is built, so store and manager exist before these folders do;
    // create_directories also makes base itself, and elsewhere serves only as a link target in the
    // refusal cases.
    explicit QuarantineWorld(std::string installFolder)
        : base(std::move(installFolder))
    {
        std::filesystem::create_directories(base + "/Reports");
        std::filesystem::create_directories(base + "/Quarantine");
        std::filesystem::create_directories(base + "/home/docs");
        std::filesystem::create_directories(base + "/elsewhere");
    }

    // Writes home/docs/<name> and quarantines it; answers its path.
    std::string quarantine(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        // chmod sets the bits exactly as given, unaffected by the umask that applied when
        // replaceFile created the file; those bits are the mode a restore must give back.
        std::string path = write(homeFile(name), content);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        // The virus name is "Eicar-" plus the file name, which is the text the index checks later
        // expect in each entry's third line.
        EXPECT_EQ(store.quarantine(path, "Eicar-" + name), Quarantined);
        return path;
    }

    std::string homeFile(const std::string& name) const { return base + "/home/docs/" + name; }
    std::string quarantined(const std::string& name) const { return base + "/Quarantine/" + name; }
    // Reads the index as raw bytes, so tests compare the exact CRLF layout and see an emptied
    // index as "".
    std::string index() const { return readAll(location.quarantineIndex()); }

    static std::string write(const std::string& path, const std::string& content)
    {
        EXPECT_TRUE(files::replaceFile(path, content).ok()) << path;
        return path;
    }

    // Matches the third column, the former location, so a test can tick by path whatever the
    // newest-first order is; every row with that path is ticked.
    void tick(const std::string& formerPath)
    {
        for (std::size_t row = 0; row < manager.list().size(); ++row) {
            if (manager.list().rows()[row].texts[2] == formerPath)
                manager.setTicked(row, true);
        }
    }

    // Gives the former paths in display order, newest quarantine first, for comparing whole lists
    // at once.
    std::vector<std::string> listedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& row : manager.list().rows())
            paths.push_back(row.texts[2]);
        return paths;
    }

    // Declared first because location is built from it, and store and manager are built from
    // location; declaring it below them would make them read base before it is set.
    std::string base;
    RecordLocation location { base };
    // Fixed time, so every index entry these tests write carries the same stamp and whole index
    // texts can be compared.
    FixedClock clock { sampleTime() };
    // Store and manager share one location, so the manager lists and rewrites the same index and
    // Quarantine folder the store fills.
    scan::QuarantineStore store { location, clock };
    platform::LinuxQuarantineFiles files;
    QuarantineManager manager { location, files };
};

// A world in a fresh temporary folder, named without links.
struct TempWorld {
    vz::test::TempDir dir;
    // canonical removes any links in the temporary path, so the former paths the store records
    // equal those the tests build; dir is declared first so it exists before the world uses it.
    QuarantineWorld world { std::filesystem::canonical(dir.path()).string() };
};

TEST(QuarantineManager, ListsItemsNewestFirstAndLeavesOutThoseWithoutAPath)
{
    TempWorld t;
    // Three hand-written entries of four CRLF lines each: time, quarantine file name, virus,
    // former path; the second entry's path line is empty.
    t.world.write(t.world.location.quarantineIndex(),
        "05/03/2006 14:01\r\nAV0.QRT\r\nV0\r\n/q0\r\n"
        "05/03/2006 14:02\r\nAV1.QRT\r\nV1\r\n\r\n"
        "05/03/2006 14:03\r\nAV2.QRT\r\nV2\r\n/q2\r\n");
    t.world.manager.showQuarantineList();
    const ReportList& list = t.world.manager.list();
    EXPECT_EQ(list.columns(),
        (std::vector<ListColumn> { fixedColumn("Date and time", 128), fixedColumn("Virus found", 160), pathColumn(restColumn("Location", 288)) }));
    // Two rows: the pathless entry is dropped and the others appear last written first, so AV2's
    // entry comes before AV0's.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.rows()[0].texts, (std::vector<std::string> { "05/03/2006 14:03", "V2", "/q2" }));
    EXPECT_EQ(list.rows()[1].texts, (std::vector<std::string> { "05/03/2006 14:01", "V0", "/q0" }));
    EXPECT_EQ(quarantineScreenTexts().restoreButton, "Restore File");
}

TEST(QuarantineManager, RestoringTheOnlyItemEmptiesTheIndexAndTheNextFileIsAV0Again)
{
    TempWorld t;
    auto& w = t.world;
    // Made executable so the restore can be checked for the mode it had before quarantine rather
    // than the owner-only mode it has inside.
    std::string path = w.quarantine("run.sh", "first", 0755);
    // The first item in an empty quarantine is numbered AV0.
    ASSERT_TRUE(files::exists(w.quarantined("AV0.QRT")));
    w.manager.showQuarantineList();
    // Ticks every listed row; restoreTicked acts only on ticked rows.
    w.manager.selectAll();

    QuarantineActionResult result = w.manager.restoreTicked();

    EXPECT_EQ(result.done, 1);
    EXPECT_TRUE(result.kept.empty());
    EXPECT_FALSE(result.indexError);
    EXPECT_EQ(readAll(path), "first");
    EXPECT_EQ(modeOf(path), 0755u); // as it was before the quarantine
    EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT")));
    EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT.mode")));
    // The emptied index stays as a zero-length file rather than being removed.
    EXPECT_TRUE(files::exists(w.location.quarantineIndex()));
    EXPECT_EQ(w.index(), "");
    EXPECT_EQ(w.manager.list().size(), 0u);

    // With AV0.QRT and its mode file gone, the number 0 is free again, so the next quarantine
    // reuses it.
    std::string next = w.quarantine("next.exe", "second");
    EXPECT_EQ(readAll(w.quarantined("AV0.QRT")), "second");
    EXPECT_EQ(w.index(), "05/03/2006 14:07\r\nAV0.QRT\r\nEicar-next.exe\r\n" + next + "\r\n");
}

TEST(QuarantineManager, RestoringRowsTwoAndThreeOfThreeRestoresExactlyThoseFiles)
{
    TempWorld t;
    auto& w = t.world;
    std::string f0 = w.quarantine("f0", "zero");
    std::string f1 = w.quarantine("f1", "one");
    std::string f2 = w.quarantine("f2", "two");
    w.manager.showQuarantineList();
    // Newest first, so row 1 is f1 and row 2 is f0; ticking rows 1 and 2 restores f1 and f0 and
    // leaves f2 in the quarantine.
    ASSERT_EQ(w.listedPaths(), (std::vector<std::string> { f2, f1, f0 }));
    w.manager.setTicked(1, true);
    w.manager.setTicked(2, true);

    QuarantineActionResult result = w.manager.restoreTicked();

    EXPECT_EQ(result.done, 2);
    EXPECT_EQ(readAll(f0), "zero");
    EXPECT_EQ(readAll(f1), "one");
    EXPECT_FALSE(files::exists(f2));
    EXPECT_EQ(readAll(w.quarantined("AV2.QRT")), "two");
    // Only AV2's entry stays in the index, under its old number; the remaining items are not
    // renumbered.
    EXPECT_EQ(w.index(), "05/03/2006 14:07\r\nAV2.QRT\r\nEicar-f2\r\n" + f2 + "\r\n");
    EXPECT_EQ(w.listedPaths(), (std::vector<std::string> { f2 }));
}

TEST(QuarantineManager, DeletingKeepsTheRemainingEntriesInTheirOrder)
{
    struct Case {
        const char* name;
        // Each case runs in a fresh world, so what is done to AV1.QRT here affects only that case.
        std::function<void(QuarantineWorld&)> before; // what happens to AV1.QRT first
        int done;
        std::string reason; // of the row for f1, when it stays
    } cases[] = {
        { "its file is there", [](QuarantineWorld&) {}, 2, "" },
        { "its file is already gone", [](QuarantineWorld& w) { ASSERT_TRUE(files::remove(w.quarantined("AV1.QRT")).ok()); }, 2, "" },
        { "a folder stands under its name",
            [](QuarantineWorld& w) {
                // A folder in place of the quarantined file makes the delete fail, so that item
                // must stay both in the index and in the list.
                ASSERT_TRUE(files::remove(w.quarantined("AV1.QRT")).ok());
                ASSERT_TRUE(files::makeFolder(w.quarantined("AV1.QRT")).ok());
            },
            1, "The file could not be deleted" },
    };
    // Each case builds its own TempWorld, so no files or index text carry over from one case to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorld t;
        auto& w = t.world;
        std::vector<std::string> paths;
        // Four items numbered AV0 to AV3, with former paths f0 to f3 kept in paths by the same
        // index.
        for (const char* name : { "f0", "f1", "f2", "f3" })
            paths.push_back(w.quarantine(name, name));
        c.before(w);
        w.manager.showQuarantineList();
        // f1 and f3 are ticked by path, whatever rows they fall on.
        w.tick(paths[1]);
        w.tick(paths[3]);

        QuarantineActionResult result = w.manager.deleteTicked();

        // A file that is already gone still counts as deleted, giving 2; only the folder case
        // drops to 1.
        EXPECT_EQ(result.done, c.done);
        EXPECT_FALSE(files::exists(w.quarantined("AV3.QRT")));
        EXPECT_EQ(readAll(w.quarantined("AV0.QRT")), "f0");
        EXPECT_EQ(readAll(w.quarantined("AV2.QRT")), "f2");
        // The index keeps its entries oldest first in their original order: AV0, then AV1 only if
        // it stayed, then AV2.
        std::string expected = "05/03/2006 14:07\r\nAV0.QRT\r\nEicar-f0\r\n" + paths[0] + "\r\n";
        if (!c.reason.empty())
            expected += "05/03/2006 14:07\r\nAV1.QRT\r\nEicar-f1\r\n" + paths[1] + "\r\n";
        expected += "05/03/2006 14:07\r\nAV2.QRT\r\nEicar-f2\r\n" + paths[2] + "\r\n";
        EXPECT_EQ(w.index(), expected);
        if (c.reason.empty()) {
            EXPECT_TRUE(result.kept.empty());
            // Newest first without the deleted items: f2, then f0.
            EXPECT_EQ(w.listedPaths(), (std::vector<std::string> { paths[2], paths[0] }));
        } else {
            ASSERT_EQ(result.kept.size(), 1u);
            EXPECT_EQ(result.kept[0].reason, c.reason);
            EXPECT_EQ(result.kept[0].entry.fileName, "AV1.QRT");
            ASSERT_EQ(w.listedPaths(), (std::vector<std::string> { paths[2], paths[1], paths[0] }));
            // The kept row stays between f2 and f0 and shows the failure reason as its note.
            EXPECT_EQ(w.manager.list().rows()[1].note, c.reason);
        }
    }
}

TEST(QuarantineManager, ARestoreThatWouldNotBeSafeKeepsTheItemAndSaysWhy)
{
    // One reason covers all three cases in which a folder on the former path is no longer a real
    // folder.
    const std::string FolderChanged = "A folder on the way to the former location is now a link or a file";
    struct Case {
        const char* name;
        std::function<void(QuarantineWorld&)> meanwhile;
        std::string reason;
    } cases[] = {
        { "a new file at the former path",
            [](QuarantineWorld& w) { QuarantineWorld::write(w.homeFile("a.exe"), "new"); },
            "Something of that name is at the former location now" },
        { "a dangling link planted at the former path",
            [](QuarantineWorld& w) { ASSERT_EQ(::symlink((w.base + "/elsewhere/planted").c_str(), w.homeFile("a.exe").c_str()), 0); },
            "Something of that name is at the former location now" },
        { "the former folder is now a link",
            [](QuarantineWorld& w) {
                // docs becomes a link to elsewhere, so a restore that followed it would put a.exe
                // in elsewhere; the check after the restore confirms nothing arrived there.
                std::filesystem::rename(w.base + "/home/docs", w.base + "/home/docs.old");
                std::filesystem::create_directory_symlink(w.base + "/elsewhere", w.base + "/home/docs");
            },
            FolderChanged },
        { "a folder above it is now a link",
            [](QuarantineWorld& w) {
                // The link leads back to the same real folder, yet the restore is still refused: a
                // link anywhere on the way is enough.
                std::filesystem::rename(w.base + "/home", w.base + "/home.old");
                std::filesystem::create_directory_symlink(w.base + "/home.old", w.base + "/home");
            },
            FolderChanged },
        { "the former folder is now a file",
            [](QuarantineWorld& w) {
                std::filesystem::remove_all(w.base + "/home/docs");
                QuarantineWorld::write(w.base + "/home/docs", "a file");
            },
            FolderChanged },
        { "the former folder is gone",
            [](QuarantineWorld& w) { std::filesystem::remove_all(w.base + "/home/docs"); }, "The former folder no longer exists" },
        { "the quarantined file is gone",
            [](QuarantineWorld& w) { ASSERT_TRUE(files::remove(w.quarantined("AV0.QRT")).ok()); }, "The quarantined file is missing" },
        { "the quarantined name is a link",
            [](QuarantineWorld& w) {
                // The quarantine name now points to an unrelated file, and the restore must
                // neither move nor change that target.
                ASSERT_TRUE(files::remove(w.quarantined("AV0.QRT")).ok());
                QuarantineWorld::write(w.base + "/elsewhere/target", "not quarantined");
                ASSERT_EQ(::symlink((w.base + "/elsewhere/target").c_str(), w.quarantined("AV0.QRT").c_str()), 0);
            },
            "The quarantined item is not a file" },
    };
    // Each case starts from a fresh world with one quarantined a.exe.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorld t;
        auto& w = t.world;
        std::string path = w.quarantine("a.exe", "infected");
        // Snapshot taken before the change, to show a refused restore leaves the index byte for
        // byte as it was.
        const std::string indexBefore = w.index();
        // Runs after the quarantine but before the list is read, as a change would happen while
        // the item sits in the quarantine.
        c.meanwhile(w);
        w.manager.showQuarantineList();
        w.manager.selectAll();

        QuarantineActionResult result = w.manager.restoreTicked();

        // Nothing restored; the single item is kept with its reason, its entry still names the
        // original former path, and its row stays listed, unticked, with the reason as its note.
        EXPECT_EQ(result.done, 0);
        ASSERT_EQ(result.kept.size(), 1u);
        EXPECT_EQ(result.kept[0].reason, c.reason);
        EXPECT_EQ(result.kept[0].entry.formerPath, path);
        EXPECT_EQ(w.index(), indexBefore);
        ASSERT_EQ(w.manager.list().size(), 1u);
        EXPECT_EQ(w.manager.list().rows()[0].note, c.reason);
        EXPECT_FALSE(w.manager.list().rows()[0].ticked);
        // Nothing arrived through a link, and what stands at the former path is untouched.
        EXPECT_FALSE(files::exists(w.base + "/elsewhere/a.exe"));
        EXPECT_FALSE(files::exists(w.base + "/elsewhere/planted"));
        // Read back only while AV0.QRT is still a regular file, since some cases remove it or
        // replace it with a link.
        auto quarantined = files::status(w.quarantined("AV0.QRT"), files::FollowLinks::No);
        if (quarantined && quarantined->kind == files::FileKind::Regular) {
            EXPECT_EQ(readAll(w.quarantined("AV0.QRT")), "infected");
        }
        // The target exists only in the link case; its content must be unchanged.
        if (files::exists(w.base + "/elsewhere/target")) {
            EXPECT_EQ(readAll(w.base + "/elsewhere/target"), "not quarantined");
        }
    }
}

TEST(QuarantineManager, ARefusedItemStaysWhileTheOthersAreRestored)
{
    TempWorld t;
    auto& w = t.world;
    std::string f0 = w.quarantine("f0", "zero");
    std::string f1 = w.quarantine("f1", "one");
    std::string f2 = w.quarantine("f2", "two");
    // f1's former path is written again after its quarantine, so only f1's restore is refused
    // while f0 and f2 go back.
    QuarantineWorld::write(f1, "a new f1");
    w.manager.showQuarantineList();
    w.manager.selectAll();

    QuarantineActionResult result = w.manager.restoreTicked();

    EXPECT_EQ(result.done, 2);
    ASSERT_EQ(result.kept.size(), 1u);
    // The kept item is identified by its quarantine name, AV1.
    EXPECT_EQ(result.kept[0].entry.fileName, "AV1.QRT");
    EXPECT_EQ(readAll(f0), "zero");
    EXPECT_EQ(readAll(f1), "a new f1");
    EXPECT_EQ(readAll(f2), "two");
    EXPECT_EQ(readAll(w.quarantined("AV1.QRT")), "one");
    // The index keeps only the refused entry.
    EXPECT_EQ(w.index(), "05/03/2006 14:07\r\nAV1.QRT\r\nEicar-f1\r\n" + f1 + "\r\n");
    // Row 0, since the refused item is the only one left in the list.
    EXPECT_EQ(w.manager.list().rows()[0].note, "Something of that name is at the former location now");
}

TEST(QuarantineManager, ARestoreAcrossFileSystemsCopiesTheFileBackWithItsMode)
{
    vz::test::TempDir installation;
    // The installation lives in an ordinary temporary folder, while the macro's private tmpfs
    // holds the former folder, so the restore crosses file systems, where a plain rename fails.
    const std::string installFolder = std::filesystem::canonical(installation.path()).string();
    VZ_WITH_PRIVATE_TMPFS(root, {
        // The quarantine lies on the installation's file system, the former folder on a tmpfs.
        QuarantineWorld w(installFolder);
        std::filesystem::create_directories(root + "/docs");
        std::string path = QuarantineWorld::write(root + "/docs/a.exe", "across");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        ASSERT_EQ(w.store.quarantine(path, "Eicar"), Quarantined);
        ASSERT_FALSE(files::exists(path));
        // What the file's mode became in the quarantine does not count, only the one
        // it had before.
        ASSERT_EQ(::chmod(w.quarantined("AV0.QRT").c_str(), 0644), 0);
        w.manager.showQuarantineList();
        w.manager.selectAll();

        QuarantineActionResult result = w.manager.restoreTicked();

        EXPECT_EQ(result.done, 1);
        EXPECT_EQ(readAll(path), "across");
        EXPECT_EQ(modeOf(path), 0755u);
        EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT")));
        EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT.mode")));
        EXPECT_EQ(w.index(), "");
    });
}

// The mode a file had when it was quarantined comes back with it, never more than its
// read, write and run bits; a mode file that is missing or not what the quarantine
// writes gives 0600. The file stays owner-only while it is in the quarantine.
TEST(QuarantineManager, ARestoredFileGetsTheModeItHadBeforeTheQuarantine)
{
    // One quarantine and restore per case: before is the mode set on the file, tamper optionally
    // changes the mode file, and restored is the mode expected back.
    struct Case {
        const char* what;
        mode_t before;
        // Changes AV0.QRT.mode after the quarantine; nothing leaves it as written.
        std::function<void(const std::string& modeFile)> tamper;
        mode_t restored;
    };
    // Builds a tamper step that removes the mode file and writes a new one holding the given
    // bytes.
    auto replaceWith = [](std::string bytes) {
        return [bytes](const std::string& f) {
            ASSERT_EQ(::unlink(f.c_str()), 0);
            QuarantineWorld::write(f, bytes);
        };
    };
    // Set-user-ID, set-group-ID and sticky bits are dropped, so 04755 comes back as 0755 and 03775
    // as 0775; a mode file that is missing, malformed, too long or a link gives 0600; and a
    // written-in 4777 keeps only its 0777.
    const Case cases[] = {
        { "an executable", 0755, nullptr, 0755 },
        { "a file others may read", 0644, nullptr, 0644 },
        { "an owner-only file", 0600, nullptr, 0600 },
        { "a read-only file", 0444, nullptr, 0444 },
        { "set-user-ID, never given back", 04755, nullptr, 0755 },
        { "set-group-ID and sticky, never given back", 03775, nullptr, 0775 },
        { "no mode file", 0755, [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); }, 0600 },
        { "letters", 0755, replaceWith("rwxr-xr-x\n"), 0600 },
        { "too many digits", 0755, replaceWith("0000755\n"), 0600 },
        { "an 8", 0755, replaceWith("0785\n"), 0600 },
        { "more after the mode", 0755, replaceWith("0755\n0777\n"), 0600 },
        { "a zero byte", 0755, replaceWith(std::string("07\0\n", 4)), 0600 },
        { "empty", 0755, replaceWith(""), 0600 },
        { "longer than a mode file is", 0755, replaceWith("0777" + std::string(40, '\n')), 0600 },
        { "a link to a file saying 0777", 0755, [](const std::string& f) {
             ASSERT_EQ(::unlink(f.c_str()), 0);
             QuarantineWorld::write(f + ".target", "0777\n");
             ASSERT_EQ(::symlink((f + ".target").c_str(), f.c_str()), 0);
         }, 0600 },
        { "set-user-ID written in", 0600, replaceWith("4777\n"), 0777 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorld t;
        auto& w = t.world;
        std::string path = w.quarantine("file", "infected", c.before);
        ASSERT_FALSE(files::exists(path)) << "moved into the quarantine";
        // Inside the quarantine the file is owner-only, 0600, whatever mode it had before.
        EXPECT_EQ(modeOf(w.quarantined("AV0.QRT")), 0600u);
        const std::string modeFile = w.quarantined("AV0.QRT.mode");
        // The mode file holds quarantineModeText of the original mode, so 04755 is stored as
        // "4755\n".
        EXPECT_EQ(readAll(modeFile), quarantineModeText(c.before));
        if (c.tamper)
            c.tamper(modeFile);
        w.manager.showQuarantineList();
        w.manager.selectAll();
        // The restore succeeds in every case; only the resulting mode differs.
        ASSERT_EQ(w.manager.restoreTicked().done, 1);
        EXPECT_EQ(readAll(path), "infected");
        EXPECT_EQ(modeOf(path), unsigned(c.restored));
        // Checked without following links, so a mode file left behind as a link would still be
        // seen.
        EXPECT_FALSE(files::status(modeFile, files::FollowLinks::No)) << "the mode file went with its item";
    }
}

// A deleted item's mode file goes too, and a number whose mode file is still there
// (one that could not be removed) is not given to the next file.
TEST(QuarantineManager, TheModeFileGoesWithItsItemAndKeepsItsNumber)
{
    TempWorld t;
    auto& w = t.world;
    // Mode 0755 makes the store write AV0.QRT.mode beside AV0.QRT.
    w.quarantine("a", "one", 0755);
    ASSERT_TRUE(files::exists(w.quarantined("AV0.QRT.mode")));
    w.manager.showQuarantineList();
    w.manager.selectAll();
    ASSERT_EQ(w.manager.deleteTicked().done, 1);
    EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT")));
    EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT.mode")));

    // A stray mode file for AV0 with no AV0.QRT beside it; the next quarantine treats number 0 as
    // taken and uses AV1.
    QuarantineWorld::write(w.quarantined("AV0.QRT.mode"), "0777\n");
    std::string b = w.quarantine("b", "two", 0640);
    EXPECT_FALSE(files::exists(w.quarantined("AV0.QRT")));
    EXPECT_EQ(readAll(w.quarantined("AV1.QRT")), "two");
    EXPECT_EQ(readAll(w.quarantined("AV1.QRT.mode")), "0640\n");
    // The stray mode file is left as it was.
    EXPECT_EQ(readAll(w.quarantined("AV0.QRT.mode")), "0777\n");
}

TEST(QuarantineManager, ModeFileTextsAreReadStrictly)
{
    // Four octal digits and a newline; the special bits show as the leading digit.
    EXPECT_EQ(quarantineModeText(0755), "0755\n");
    EXPECT_EQ(quarantineModeText(04711), "4711\n");
    EXPECT_EQ(quarantineModeFileName("AV3.QRT"), "AV3.QRT.mode");
    // Accepted texts are three or four octal digits with at most one trailing "\n", and only the
    // permission bits are kept (6755 gives 0755, 1777 gives 0777); no file and every other text,
    // such as two or five digits, a leading space, CRLF, hex or a sign, give 0600.
    const std::pair<std::optional<std::string_view>, unsigned> cases[] = {
        { "0755\n", 0755 }, { "0644", 0644 }, { "755", 0755 }, { "6755\n", 0755 }, { "1777\n", 0777 },
        { std::nullopt, 0600 }, { "", 0600 }, { "\n", 0600 }, { "75\n", 0600 }, { "07555\n", 0600 },
        { " 0755\n", 0600 }, { "0755\r\n", 0600 }, { "0x1ed\n", 0600 }, { "-755\n", 0600 },
    };
    for (const auto& [text, mode] : cases) {
        SCOPED_TRACE(text ? std::string(*text) : "none");
        EXPECT_EQ(restoredMode(text), mode);
    }
}

TEST(QuarantineManager, ARestoreHasTheRightsOfTheUserWhoAsks)
{
    // Skipped unless running as root, since only root can make a folder a plain user cannot write
    // and then drop to that user.
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root to make a folder a plain user may not write";
    TempWorld t;
    auto& w = t.world;
    std::string path = w.quarantine("a.exe", "infected");
    const std::string indexBefore = w.index();
    // A plain user may reach everything and write the quarantine (as the installation's
    // group may), but not the former folder, which is root's.
    ASSERT_EQ(::chmod(t.dir.path().c_str(), 0755), 0);
    // The quarantine is opened to everyone, so the refusal can only come from the former folder.
    ASSERT_EQ(::chmod((w.base + "/Quarantine").c_str(), 0777), 0);

    // The manager calls run as the unprivileged user, and the lambda's bool reports whether the
    // restore was refused with "Access denied" both in the result and in the row note.
    bool refused = vz::test::runAsUnprivileged([&] {
        w.manager.showQuarantineList();
        w.manager.selectAll();
        QuarantineActionResult result = w.manager.restoreTicked();
        return result.done == 0 && result.kept.size() == 1 && result.kept[0].reason == "Access denied"
            && w.manager.list().rows()[0].note == "Access denied";
    });

    EXPECT_TRUE(refused);
    // Back as root: the former path is still empty, and the quarantined file and the index are
    // unchanged.
    EXPECT_FALSE(files::exists(path));
    EXPECT_EQ(readAll(w.quarantined("AV0.QRT")), "infected");
    EXPECT_EQ(w.index(), indexBefore);
}

} // namespace
} // namespace vz::records

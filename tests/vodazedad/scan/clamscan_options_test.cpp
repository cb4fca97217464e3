// clamscan's options of the command-line scanner: their values, and what each does to
// a scan of small fixtures.
#include "vodazedad/scan/engine_limits.h"
#include "vodazedad/scan/folder_walker.h"
#include "vodazedad/scan/scanner_options.h"

#include "common/files.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "common/records/scan_report.h"
#include "tests/vodazedad/scan/scanner_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

namespace vz::scan {

TEST(ScannerOptions, ClamscanValuesAndMalformedOnes)
{
    // One mebibyte, so "--max-filesize=25M" must come out as 25 × 1048576 = 26214400 bytes.
    constexpr std::uint64_t M = 1024 * 1024;
    // One command line per case: args go to parseScannerOptions, error is a fragment the error
    // text must contain, and check runs only when the line parsed.
    struct Case {
        std::vector<std::string> args;
        std::string error; // a part of the error; empty: parsed
        // Left empty for cases that only have to parse, such as --move with --remove=no; the loop
        // then checks nothing more.
        std::function<void(const ScannerOptions&)> check = {};
    } cases[] = {
        { { "a" }, "", [](const ScannerOptions& o) {
             // A bare path: nothing moved, copied or limited, file systems crossed, and both link
             // levels at 1.
             EXPECT_TRUE(o.moveTo.empty() && o.copyTo.empty() && o.limits.empty());
             EXPECT_TRUE(o.crossFileSystems);
             EXPECT_EQ(o.followFolderLinks, 1);
             EXPECT_EQ(o.followFileLinks, 1);
             EXPECT_FALSE(o.allMatch || o.detectPua);
         } },
        { { "--move=/keep", "a" }, "", [](const ScannerOptions& o) { EXPECT_EQ(o.moveTo, "/keep"); } },
        { { "--copy", "/keep", "a" }, "", [](const ScannerOptions& o) { EXPECT_EQ(o.copyTo, "/keep"); } },
        { { "--copy=/keep", "--action=none", "a" }, "", [](const ScannerOptions& o) { EXPECT_EQ(o.action, 3); } },
        { { "--move=/keep", "--remove=no", "a" }, "", {} },
        { { "--max-filesize=100", "--max-scansize=2k", "a" }, "", [](const ScannerOptions& o) {
             // A plain number is bytes and "2k" is 2 × 1024 = 2048; the two limits compare as the
             // pair { maxFileSize, maxScanSize }.
             EXPECT_EQ(o.limits, (EngineLimits { 100, 2048 }));
         } },
        { { "--max-filesize=25M", "a" }, "", [&](const ScannerOptions& o) { EXPECT_EQ(o.limits.maxFileSize, 25 * M); } },
        { { "--max-scansize=0", "a" }, "", [](const ScannerOptions& o) { EXPECT_EQ(o.limits.maxScanSize, MostEngineLimit); } },
        { { "--cross-fs=no", "a" }, "", [](const ScannerOptions& o) { EXPECT_FALSE(o.crossFileSystems); } },
        { { "--cross-fs=no", "--cross-fs", "a" }, "", [](const ScannerOptions& o) { EXPECT_TRUE(o.crossFileSystems); } },
        { { "--follow-dir-symlinks=0", "--follow-file-symlinks=2", "a" }, "", [](const ScannerOptions& o) {
             // The folder and file link levels are set apart; a bare --follow-dir-symlinks, in the
             // next case, means level 2.
             EXPECT_EQ(o.followFolderLinks, 0);
             EXPECT_EQ(o.followFileLinks, 2);
         } },
        { { "--follow-dir-symlinks", "a" }, "", [](const ScannerOptions& o) { EXPECT_EQ(o.followFolderLinks, 2); } },
        { { "-a", "--detect-pua", "a" }, "", [](const ScannerOptions& o) { EXPECT_TRUE(o.allMatch && o.detectPua); } },
        { { "--allmatch=no", "--detect-pua=no", "a" }, "", [](const ScannerOptions& o) { EXPECT_FALSE(o.allMatch || o.detectPua); } },
        { { "-ia", "a" }, "", [](const ScannerOptions& o) { EXPECT_TRUE(o.allMatch && o.listing == Listing::Infected); } },
        // Malformed values name their option.
        { { "--move=", "a" }, "--move needs a folder" },
        { { "--copy" }, "--copy" },
        { { "--move=/keep", "--copy=/other", "a" }, "one of --move and --copy" },
        { { "--move=/keep", "--action=delete", "a" }, "--move and --action" },
        { { "--move=/keep", "--remove", "a" }, "--move and --remove" },
        { { "--max-filesize=lots", "a" }, "--max-filesize: \"lots\" is not a size" },
        { { "--max-filesize=", "a" }, "--max-filesize" },
        { { "--max-scansize=12G", "a" }, "--max-scansize: \"12G\"" },
        { { "--max-scansize=-1", "a" }, "--max-scansize" },
        { { "--max-filesize=4096M", "a" }, "at most 4095M" },
        { { "--max-filesize=1.5M", "a" }, "--max-filesize" },
        { { "--cross-fs=maybe", "a" }, "--cross-fs takes yes or no" },
        { { "--follow-dir-symlinks=3", "a" }, "--follow-dir-symlinks takes 0" },
        { { "--follow-file-symlinks=always", "a" }, "--follow-file-symlinks takes 0" },
        { { "--allmatch=all", "a" }, "--allmatch takes yes or no" },
        { { "--detect-pua=sure", "a" }, "--detect-pua takes yes or no" },
        { { "--max-dir-recursion=3", "a" }, "unknown option --max-dir-recursion (see 'vodazedad-scan --help')" },
    };
    for (const auto& c : cases) {
        // Only the first argument names the case in a failure, so cases that share it, such as
        // those starting with --move=/keep, are told apart by the error text printed with it.
        SCOPED_TRACE(c.args[0]);
        auto parsed = parseScannerOptions(c.args);
        // A case with an error fragment must fail; the fragment is searched for as a substring, so
        // it may pin only the option's name, as "--max-filesize" does for an empty value.
        if (!c.error.empty()) {
            EXPECT_FALSE(parsed.options);
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
            continue;
        }
        // ASSERT stops the test here, before the options are dereferenced, if a line meant to
        // parse did not.
        ASSERT_TRUE(parsed.options) << parsed.error;
        if (c.check)
            c.check(*parsed.options);
    }
    // The help lists every option the parser takes.
    const std::string usage = scannerUsage();
    // Each spelling is searched for as it stands in the usage text, brackets and alternatives
    // included.
    for (const char* option : { "--move=DIR", "--copy=DIR", "--max-filesize=N", "--max-scansize=N", "--cross-fs[=yes|no]",
             "--follow-dir-symlinks[=0|1|2]", "--follow-file-symlinks[=0|1|2]", "-a, --allmatch", "--detect-pua", "--remove",
             "-l, --log=FILE", "-f, --file-list=FILE", "--stdout", "--bell", "-r, --recursive" })
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(EngineLimits, SizesInClamscansSyntaxAndTheSettingsOfOneRun)
{
    // size is nullopt where parseSize must reject the text.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        { "1", 1 }, { "100", 100 }, { "2k", 2048 }, { "2K", 2048 }, { "3m", 3u << 20 }, { "3M", 3u << 20 },
        { "4095M", 4095ull << 20 }, { "0", MostEngineLimit }, { "4294967295", MostEngineLimit },
        { "", std::nullopt }, { "K", std::nullopt }, { "4294967296", std::nullopt }, { "4096M", std::nullopt },
        { "12G", std::nullopt }, { "-1", std::nullopt }, { "1 M", std::nullopt }, { " 1", std::nullopt }, { "1MB", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    // Suffixes k and m in either case multiply by 1024 and 1048576: "3m" is 3 << 20 = 3145728.
    // Both "0" and "4294967295" mean MostEngineLimit, while 4294967296 and "4096M", which is the
    // same number, are rejected, as are G, signs, spaces, "MB" and values too long for 64 bits.
    for (const auto& c : cases)
        EXPECT_EQ(parseSize(c.text), c.size) << c.text;

    // The installation's settings stay; the run's limits come after them and win.
    EXPECT_EQ(settingsWithLimits("[Engine]\nMaxFileSize=5\nMaxRecursion=3", { 100, std::nullopt }),
        "[Engine]\nMaxFileSize=5\nMaxRecursion=3\n; this scan's own limits\n[Engine]\nVerdictCache=0\nMaxFileSize=100\n");
    // The run's block, with VerdictCache=0, comes after the installation's text, and only the
    // limits that are set appear: here MaxScanSize=7 and no MaxFileSize. The scanner test of size
    // limits checks that VERDICTS.DAT stays unchanged across such runs.
    EXPECT_EQ(settingsWithLimits("", { std::nullopt, 7 }), "; this scan's own limits\n[Engine]\nVerdictCache=0\nMaxScanSize=7\n");
    // With no limit set, the text comes back as it was, with no block added and no VerdictCache
    // line.
    EXPECT_EQ(settingsWithLimits("[Other]\nx=1\n", {}), "[Other]\nx=1\n");
}

TEST(FolderWalker, AMountPointIsEnteredByTheRulesAndAPseudoFileSystemNever)
{
    // Type values for the lazy type callback below.
    constexpr std::uint64_t Ext4 = 0xef53, Tmpfs = 0x01021994, Proc = 0x9fa0, Sysfs = 0x62656572, Cgroup2 = 0x63677270;
    // The current file system is device 1; device is that of the folder met, stayOn is the device
    // the walk is held to, and type is what the callback answers, with nullopt for a type that
    // cannot be found.
    struct Case {
        const char* name;
        std::uint64_t device;
        std::optional<std::uint64_t> stayOn;
        std::optional<std::uint64_t> type;
        bool enters;
    } cases[] = {
        { "the same file system", 1, std::nullopt, Proc, true }, // its type is not even asked
        { "another file system", 2, std::nullopt, Ext4, true },
        { "a memory file system", 2, std::nullopt, Tmpfs, true },
        { "proc", 2, std::nullopt, Proc, false },
        { "sysfs", 2, std::nullopt, Sysfs, false },
        { "cgroup2", 2, std::nullopt, Cgroup2, false },
        { "a type that cannot be told", 2, std::nullopt, std::nullopt, true },
        { "another file system when staying on one", 2, 1, Ext4, false },
        { "the same one when staying on it", 1, 1, Ext4, true },
    };
    for (const auto& c : cases) {
        int asked = 0;
        EXPECT_EQ(entersFileSystem(1, c.device, c.stayOn, [&] { ++asked; return c.type; }), c.enters) << c.name;
        // The type is asked for lazily: never when the device is still 1, which is why the Proc
        // case on device 1 is entered, and at most once otherwise.
        EXPECT_LE(asked, c.device == 1 ? 0 : 1) << c.name;
    }
}

namespace {

struct Walked {
    std::vector<std::string> files; // path, and " (link)" for one followed
    // Paths handed to the walk's error callback.
    std::vector<std::string> problems;
};

// Walks path with the given link rules and an abort flag nothing sets, collecting what the
// callbacks see.
Walked walkFolder(const std::string& path, FollowedLinks links, FolderWalker::Outcome& outcome)
{
    Walked w;
    std::atomic<bool> abort { false };
    auto folder = files::Folder::open(path);
    // When the folder cannot be opened, an empty result comes back and outcome is left as the
    // caller set it.
    if (!folder)
        return w;
    // The file callback also gets the folder handle and a second string; only the path and whether
    // a link led there are kept.
    outcome = FolderWalker(abort, std::nullopt, {}, links)
                  .walk(std::make_shared<const files::Folder>(std::move(*folder)), path,
                      [&](const std::shared_ptr<const files::Folder>&, const std::string&, const std::string& p, bool throughLink) {
                          w.files.push_back(p + (throughLink ? " (link)" : ""));
                      },
                      [&](const std::string& p, const Error&) { w.problems.push_back(p); });
    return w;
}

} // namespace

TEST(FolderWalker, LinksAreFollowedOnlyWhenAskedEachFolderOnceAndNeverIntoTheKernelsState)
{
    test::TempDir dir;
    // Expected paths are built from the resolved form of the temporary folder, so they compare
    // equal to the paths the walk reports.
    const std::string top = std::filesystem::canonical(dir.path()).string();
    dir.write("real/f.txt", "x");
    dir.write("walk/own.txt", "x");
    // Links to a file and to a folder, both outside the walk's start, so they are only met if
    // followed.
    std::filesystem::create_symlink("../real/f.txt", top + "/walk/lf");
    std::filesystem::create_symlink("../real", top + "/walk/ld");
    std::filesystem::create_symlink("..", top + "/walk/loop"); // leads above the walk's start
    // Links into the kernel's state, which must not be entered even when folder links are
    // followed.
    std::filesystem::create_symlink("/proc", top + "/walk/proc");
    std::filesystem::create_symlink("/sys", top + "/walk/sys");
    std::filesystem::create_symlink("gone", top + "/walk/dangling");
    const std::string walk = top + "/walk";

    // Starts as Aborted, so a Completed outcome must have been written by the walk.
    FolderWalker::Outcome outcome = FolderWalker::Outcome::Aborted;
    // With no links followed, none of the six links is listed, not even as a problem.
    auto none = walkFolder(walk, {}, outcome);
    EXPECT_EQ(outcome, FolderWalker::Outcome::Completed);
    EXPECT_EQ(none.files, std::vector<std::string> { walk + "/own.txt" });

    auto filesOnly = walkFolder(walk, { .files = true }, outcome);
    // Sorted, since the walk does not fix an order.
    std::sort(filesOnly.files.begin(), filesOnly.files.end());
    EXPECT_EQ(filesOnly.files, (std::vector<std::string> { walk + "/lf (link)", walk + "/own.txt" }));

    // Folders through links: the loop ends, each folder is walked once (f.txt is met
    // once, whichever way came first), /proc and /sys are not entered, and a dangling
    // link is nothing to walk.
    auto folders = walkFolder(walk, { .folders = true }, outcome);
    EXPECT_EQ(outcome, FolderWalker::Outcome::Completed);
    // The streamed front() is only evaluated when the check fails, that is when the list is not
    // empty.
    EXPECT_TRUE(folders.problems.empty()) << folders.problems.front();
    long realFiles = std::count_if(folders.files.begin(), folders.files.end(), [](const std::string& p) { return p.ends_with("/f.txt"); });
    EXPECT_EQ(realFiles, 1);
    // Two paths: own.txt and f.txt, whether reached through ld or through loop, which leads back
    // above walk to real.
    EXPECT_EQ(folders.files.size(), 2u) << ::testing::PrintToString(folders.files);
    for (const auto& p : folders.files)
        EXPECT_EQ(p.find("/proc/"), std::string::npos) << p;
}

namespace {

// Whether standard output holds the line whole.
bool holds(const std::string& out, const std::string& line)
{
    // The line must end at a line break; its start is not checked, so it also matches the end of a
    // longer line.
    return out.find(line + "\n") != std::string::npos;
}

} // namespace

TEST(Scanner, MoveAndCopyPutInfectedFilesIntoTheirFolderAndTheRecordsSaySo)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string keep = inst.dir.mkdir("keep");
    // A file of the same name already in the folder makes the moved file take a numbered name.
    inst.dir.write("keep/eicar.com", "an older file of that name");
    const std::string data = inst.dir.file("data");

    // --move: instead of the action; a name taken gets a number.
    std::string virus = inst.dir.write("data/eicar.com", Eicar);
    // Status 1 means something was found, 0 nothing found, and 2 a command line or setup error.
    auto moved = inst.scan("--move=" + shellQuoted(keep) + " " + shellQuoted(data));
    EXPECT_EQ(moved.status, 1) << moved.out << moved.err;
    // The name taken gets .001, the first number free.
    EXPECT_TRUE(holds(moved.out, virus + ": Vz-Test.StandardFile FOUND (File moved to " + keep + "/eicar.com.001)")) << moved.out;
    EXPECT_TRUE(holds(moved.out, "Infections removed: 1")) << moved.out;
    EXPECT_FALSE(files::exists(virus));
    EXPECT_EQ(test::readAll(keep + "/eicar.com.001"), Eicar);
    EXPECT_EQ(test::readAll(keep + "/eicar.com"), "an older file of that name");
    EXPECT_FALSE(files::exists(inst.app() + "Quarantine/AV0.QRT"));
    auto log = records::readScanLog(records::RecordLocation(inst.app()));
    // Exactly one scan was logged, so entry 0 is this run's report.
    ASSERT_TRUE(log.ok() && log->size() == 1u);
    auto report = records::readScanReport((*log)[0].reportPath);
    ASSERT_TRUE(report.ok());
    bool recorded = false;
    for (const auto& r : *report)
        recorded = recorded || (r.code == records::RecordCode::Deleted && r.path() == virus);
    EXPECT_TRUE(recorded) << "the report records the moved file as removed from its place";
    auto index = records::readQuarantineIndex(records::RecordLocation(inst.app()));
    // A missing index and an empty one both mean nothing was quarantined.
    EXPECT_TRUE(!index.ok() || index->empty()) << "nothing went into the quarantine";

    // --copy: a copy, then the stored action (quarantine) as usual.
    virus = inst.dir.write("data/eicar.com", Eicar);
    auto copied = inst.scan("--copy " + shellQuoted(keep) + " --json " + shellQuoted(data));
    EXPECT_EQ(copied.status, 1) << copied.out << copied.err;
    // The copy takes .002, since the plain name and .001 are taken, and the result stays
    // "quarantined" with the copy named in the action text.
    EXPECT_NE(copied.out.find("\"result\":\"quarantined\",\"action\":\"Copied to " + keep + "/eicar.com.002; "), std::string::npos) << copied.out;
    EXPECT_EQ(test::readAll(keep + "/eicar.com.002"), Eicar);
    EXPECT_FALSE(files::exists(virus));
    EXPECT_TRUE(files::exists(inst.app() + "Quarantine/AV0.QRT"));

    // --copy with --action=none leaves the file where it is, as clamscan does.
    virus = inst.dir.write("data/eicar.com", Eicar);
    // The third copy gets .003; with --action=none the file itself stays.
    auto left = inst.scan("--copy=" + shellQuoted(keep) + " --action=none " + shellQuoted(virus));
    EXPECT_EQ(left.status, 1) << left.out << left.err;
    EXPECT_TRUE(holds(left.out, virus + ": Vz-Test.StandardFile FOUND (Copied to " + keep + "/eicar.com.003)")) << left.out;
    EXPECT_EQ(test::readAll(virus), Eicar);

    // A folder that is not there stops the scan before it starts.
    auto missing = inst.scan("--move=" + shellQuoted(inst.dir.file("nowhere")) + " " + shellQuoted(data));
    // The missing target folder fails with status 2 before any file is touched, so the test file
    // is still whole.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--move: " + inst.dir.file("nowhere") + " is no folder"), std::string::npos) << missing.err;
    EXPECT_EQ(test::readAll(virus), Eicar);
}

TEST(Scanner, AFileOverTheSizeLimitsIsOkAndTheLimitsHoldForThatRunOnly)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string virus = inst.dir.write("data/eicar.com", Eicar);
    // Snapshot of the installation's settings, compared again after the limited runs.
    const std::string settingsBefore = test::readAll(inst.app() + "QelAv.SCH");
    // A clean verdict of the engine's own limits, kept in the installation's cache.
    const std::string clean = inst.dir.write("clean.txt", "nothing here");
    // A clean scan without limits first, to put a verdict into the installation's cache.
    ASSERT_EQ(inst.scan(shellQuoted(clean)).status, 0);
    const std::string verdictsBefore = test::readAll(inst.app() + "VERDICTS.DAT");
    struct Case {
        const char* options;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        { "--max-filesize=10", 0, { virus + ": OK", "Errors and warnings: 0", "Not tested whole (over the size limits): 1" } },
        { "--max-filesize=1k", 1, { virus + ": Vz-Test.StandardFile FOUND" } },
        { "--max-scansize=10", 0, { virus + ": OK", "Errors and warnings: 0", "Not tested whole (over the size limits): 1" } },
        // The limits went with their run: the engine's own hold again.
        { "", 1, { virus + ": Vz-Test.StandardFile FOUND", "Errors and warnings: 0" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // --action=none keeps the test file in place for the next case.
        auto r = inst.scan(std::string(c.options) + " --action=none " + shellQuoted(virus));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& line : c.lines)
            EXPECT_TRUE(holds(r.out, line)) << line << "\n" << r.out;
        // A file skipped for its size is neither an error nor printed as a raw warning code.
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("warningcode"), std::string::npos) << r.out;
    }
    EXPECT_EQ(test::readAll(inst.app() + "QelAv.SCH"), settingsBefore);
    // The cache held something before the limited runs, so an unchanged file is a real check.
    EXPECT_FALSE(verdictsBefore.empty());
    EXPECT_EQ(test::readAll(inst.app() + "VERDICTS.DAT"), verdictsBefore);
    // The report keeps the file among its warnings, in words.
    auto json = inst.scan("--max-filesize=10 --json " + shellQuoted(virus));
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    // In the JSON report the skipped file counts under not_tested_whole, not under errors.
    EXPECT_NE(json.out.find("\"errors\":0,\"not_tested_whole\":1,"), std::string::npos) << json.out;
    EXPECT_EQ(test::readAll(virus), Eicar); // nothing found, nothing done
}

// Shown where a second file system is mounted in a folder this user may write: the
// memory file system of /dev/shm in /dev.
TEST(Scanner, CrossFsNoStaysOnTheFileSystemOfEachFolderNamed)
{
    auto dev = files::status("/dev");
    auto shm = files::status("/dev/shm");
    // The process number keeps the folder's name apart from that of other runs.
    const std::string mine = "/dev/shm/vz-cross-fs-" + std::to_string(::getpid());
    // Skipped unless /dev/shm is a file system of its own and a folder can be made there.
    if (!dev || !shm || dev->device == shm->device || ::mkdir(mine.c_str(), 0700) != 0)
        GTEST_SKIP() << "no file system of its own mounted at /dev/shm to write in";
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string virus = mine + "/eicar.com";
    std::ofstream(virus, std::ios::binary) << Eicar;
    // Only infected files listed, and nothing large read whole: the walk is what counts.
    const std::string options = "-i --action=none --max-filesize=1k --no-summary ";
    auto crossing = inst.scan(options + "/dev");
    auto staying = inst.scan(options + "--cross-fs=no /dev");
    auto named = inst.scan(options + "--cross-fs=no " + shellQuoted(mine));
    ::unlink(virus.c_str());
    ::rmdir(mine.c_str());
    EXPECT_TRUE(holds(crossing.out, virus + ": Vz-Test.StandardFile FOUND")) << crossing.out << crossing.err;
    // Held to the file system of /dev, the walk does not go into /dev/shm.
    EXPECT_EQ(staying.out.find(virus), std::string::npos) << staying.out;
    // A folder named on the command line sets its own file system, so it is scanned even with
    // --cross-fs=no.
    EXPECT_TRUE(holds(named.out, virus + ": Vz-Test.StandardFile FOUND")) << named.out << named.err;
}

TEST(Scanner, LinksAreFollowedAtTheLevelAsked)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string real = inst.dir.write("data/real/eicar.com", Eicar);
    inst.dir.write("data/walk/clean.txt", "nothing here");
    const std::string walk = inst.dir.file("data/walk");
    std::filesystem::create_symlink("../real/eicar.com", walk + "/lf");
    std::filesystem::create_symlink("../real", walk + "/ld");
    const std::string named = inst.dir.file("data/named");
    std::filesystem::create_symlink("real/eicar.com", named);
    const std::string namedFolder = inst.dir.file("data/named-folder");
    std::filesystem::create_symlink("real", namedFolder);
    const std::string found = ": Vz-Test.StandardFile FOUND";
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        { shellQuoted(walk), 0, { "Files scanned: 1" } },
        { "--follow-file-symlinks=2 " + shellQuoted(walk), 1, { real + found, "Files scanned: 2" } }, // by its real path
        { "--follow-dir-symlinks=2 " + shellQuoted(walk), 1, { walk + "/ld/eicar.com" + found } },
        { "--follow-file-symlinks=1 " + shellQuoted(named), 1, { real + found } },
        { shellQuoted(namedFolder), 1, { namedFolder + "/eicar.com" + found } },
        { "--follow-file-symlinks=0 " + shellQuoted(named), 0,
            { named + ": Symbolic link: not followed", "Errors and warnings: 0", "Not scanned (pseudo file systems, links not followed): 1" } },
        { "--follow-dir-symlinks=0 " + shellQuoted(namedFolder), 0, { namedFolder + ": Symbolic link: not followed" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // --action=none keeps the target file in place for the next case.
        auto r = inst.scan("--action=none " + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& line : c.lines)
            EXPECT_TRUE(holds(r.out, line)) << line << "\n" << r.out;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    }
    // What is acted on is the file the link led to; the link stays.
    auto quarantined = inst.scan("--follow-file-symlinks=2 " + shellQuoted(walk));
    EXPECT_EQ(quarantined.status, 1) << quarantined.out << quarantined.err;
    // The file the link led to is gone and the link itself is still a link.
    EXPECT_FALSE(files::exists(real));
    EXPECT_EQ(files::status(walk + "/lf", files::FollowLinks::No)->kind, files::FileKind::Symlink);
    auto index = records::readQuarantineIndex(records::RecordLocation(inst.app()));
    ASSERT_TRUE(index.ok() && index->size() == 1u);
    // The quarantine records the real path of the file, not the link's.
    EXPECT_EQ((*index)[0].formerPath, real);
}

TEST(Scanner, PseudoFileSystemsAreLeftAloneInOneLine)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string clean = inst.dir.write("data/clean.txt", "nothing here");
    std::filesystem::create_symlink("/proc", inst.dir.file("data/proc"));
    std::filesystem::create_symlink("/sys", inst.dir.file("data/sys"));

    // Two pseudo file systems named outright and one clean file: only the file is scanned and the
    // other two count as not scanned.
    auto proc = inst.scan("/proc /sys/kernel " + shellQuoted(clean));
    EXPECT_EQ(proc.status, 0) << proc.out << proc.err;
    EXPECT_TRUE(holds(proc.out, "/proc: Pseudo file system (the kernel's state, no files): not scanned")) << proc.out;
    EXPECT_TRUE(holds(proc.out, "/sys/kernel: Pseudo file system (the kernel's state, no files): not scanned")) << proc.out;
    EXPECT_TRUE(holds(proc.out, "Files scanned: 1")) << proc.out;
    EXPECT_TRUE(holds(proc.out, "Errors and warnings: 0")) << proc.out;
    EXPECT_TRUE(holds(proc.out, "Not scanned (pseudo file systems, links not followed): 2")) << proc.out;
    EXPECT_EQ(proc.out.find("ERROR"), std::string::npos) << proc.out;
    // One line per skipped name and a short summary: nothing was walked inside them.
    EXPECT_LT(countLines(proc.out), 12) << proc.out;

    // Reached through links in a walk told to follow them: not entered either.
    auto walked = inst.scan("--follow-dir-symlinks=2 " + shellQuoted(inst.dir.file("data")));
    EXPECT_EQ(walked.status, 0) << walked.out << walked.err;
    EXPECT_TRUE(holds(walked.out, "Files scanned: 1")) << walked.out;
    EXPECT_LT(countLines(walked.out), 10) << walked.out;
}

TEST(Scanner, AllmatchAndDetectPuaAreAcceptedAndSayWhatTheyDo)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string virus = inst.dir.write("data/eicar.com", Eicar);
    auto all = inst.scan("-a --action=none " + shellQuoted(virus));
    EXPECT_EQ(all.status, 1) << all.out << all.err;
    EXPECT_TRUE(holds(all.out, virus + ": Vz-Test.StandardFile FOUND")) << all.out;
    // The first and last FOUND are at the same place: even with -a the one signature shows once.
    EXPECT_EQ(all.out.find("FOUND"), all.out.rfind("FOUND")) << all.out; // the file is listed once

    auto pua = inst.scan("--detect-pua --action=none " + shellQuoted(virus));
    EXPECT_EQ(pua.status, 1) << pua.out << pua.err;
    // Asking for PUA detection only adds a notice on standard error; the scan itself still finds
    // the file.
    EXPECT_NE(pua.err.find("--detect-pua: this engine has no detection of potentially unwanted applications"), std::string::npos) << pua.err;
    auto without = inst.scan("--detect-pua=no --action=none " + shellQuoted(virus));
    EXPECT_EQ(without.err.find("--detect-pua"), std::string::npos) << without.err;

    auto malformed = inst.scan("--detect-pua=sure " + shellQuoted(virus));
    // A malformed value is refused with status 2 before the scan, and the file is left whole.
    EXPECT_EQ(malformed.status, 2);
    EXPECT_NE(malformed.err.find("--detect-pua takes yes or no"), std::string::npos) << malformed.err;
    EXPECT_EQ(test::readAll(virus), Eicar);
}

} // namespace vz::scan

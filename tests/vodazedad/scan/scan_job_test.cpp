/*
 * Runs ScanJob::run end to end through the ScanJobTest fixture and checks what the run left
 * behind. The fixture's fake tester, screen, ui, windows, system log and totals record every call
 * the job makes, and the job's report, scan log, infection log and quarantine folder are read back
 * from the app directory. Each test builds its targets under data or app, makes a job with
 * makeJob() or makeJob(action), and runs it once or twice. It then compares the returned outcome
 * with both the records on disk and what the fakes heard. One test swaps the fake channel for a
 * real socket endpoint served on its own thread. The last test calls scanJournalEntry, the builder
 * of system log entries, directly over a table of findings.
 */
#include "tests/vodazedad/scan/scan_job_fixture.h"

#include "common/files.h"
#include "common/records/quarantine_index.h"
#include "vodazedad/scan/scan_journal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vz::scan {

using namespace test_support;
using records::RecordCode;

namespace {

// Reduces a report to its record codes in order, so a test can assert the report's whole shape
// with one vector comparison.
std::vector<RecordCode> codes(const std::vector<records::ReportRecord>& records)
{
    std::vector<RecordCode> out;
    for (const auto& r : records)
        out.push_back(r.code);
    return out;
}

} // namespace

TEST_F(ScanJobTest, TwoTargetsMakeOneTaskTextAndTellTheServiceEachTarget)
{
    std::string a = data.mkdir("a");
    std::string b = data.mkdir("b/data");
    data.write("a/one.txt", "clean");
    data.write("b/data/two.txt", "clean");
    auto job = makeJob();
    // The first target keeps a trailing slash and the second starts with a blank, so the checks
    // below show what the task text keeps and what the service messages drop.
    auto outcome = job.run(std::vector<std::string> { a + "/", " " + b }, records::ScanType::Folder, totals);

    EXPECT_EQ(outcome.filesHandled, 2);
    auto records = report(outcome.reportPath);
    ASSERT_EQ(codes(records), (std::vector<RecordCode> { RecordCode::Description, RecordCode::Start, RecordCode::FilesHandled, RecordCode::ScanTime }));
    // Targets are joined with a semicolon and a blank, so the leading blank of b gives two blanks
    // in a row, and the trailing slash of a stays.
    std::string task = a + "/;  " + b;
    EXPECT_EQ(records[0].firstText(), "Scan of " + task);
    EXPECT_EQ(records[2].firstText(), "2");

    auto log = scanLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].task, task); // the task text keeps the leading blank
    EXPECT_EQ(log[0].reportPath, outcome.reportPath);
    // The scan log's result code is the scan type times 16 plus the status of the run.
    EXPECT_EQ(log[0].resultCode, records::ScanType::Folder * 16 + records::ScanStatus::Completed);

    // The service heard of each target before it and with an empty payload after it;
    // leading blanks are gone from the target itself.
    ASSERT_EQ(windows.received.size(), 4u);
    // Only the first message is checked for window title and command code; the later three are
    // checked by payload alone.
    EXPECT_EQ(windows.received[0].title, "qelavsrvw");
    EXPECT_EQ(windows.received[0].code, 3u);
    EXPECT_EQ(windows.received[0].payload, a + "/");
    EXPECT_EQ(windows.received[1].payload, "");
    EXPECT_EQ(windows.received[2].payload, b);
    EXPECT_EQ(windows.received[3].payload, "");
    // The status bar follows the service messages: a "Scan of" line as each target starts and an
    // empty line as it ends, four lines for two targets.
    EXPECT_EQ(screen.statusLines, (std::vector<std::string> { "Scan of " + a + "/", "", "Scan of " + b, "" }));
    EXPECT_EQ(screen.openedReport, outcome.reportPath);
    // The scanning flag goes on once and off once for the whole job, not once per target.
    EXPECT_EQ(screen.scanningChanges, (std::vector<bool> { true, false }));
    // Both values of the targets bar end at 4, the same count as the messages sent to the service
    // for two targets.
    EXPECT_EQ(screen.targetsBar, (std::pair<std::uint32_t, std::uint32_t> { 4, 4 }));
    EXPECT_EQ(screen.pauses.front(), 1000u);
    // One call to run adds one to the shared scan count, whatever the number of targets.
    EXPECT_EQ(totals.scanCount, 1);
    // A run that handled files shows no message box.
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ScanJobTest, AnEmptyFolderHasAReportButNoLogEntry)
{
    windows.present = false; // no service window: nothing delivered, nothing said
    auto job = makeJob();
    // An empty folder still gets the four-record report with a file count of 0. The scan log gets
    // no entry, and the user gets the "Nothing to scan !" box and the home screen.
    auto outcome = job.run(std::vector<std::string> { data.mkdir("empty") }, records::ScanType::Folder, totals);
    EXPECT_EQ(codes(report(outcome.reportPath)),
        (std::vector<RecordCode> { RecordCode::Description, RecordCode::Start, RecordCode::FilesHandled, RecordCode::ScanTime }));
    EXPECT_EQ(report(outcome.reportPath)[2].firstText(), "0");
    EXPECT_TRUE(scanLog().empty());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Nothing to scan !");
    EXPECT_EQ(ui.shown[0].caption, "Vantrelo Vodazedad");
    EXPECT_EQ(ui.shown[0].icon, MessageIcon::Information);
    EXPECT_TRUE(screen.homeShown);
    EXPECT_TRUE(windows.received.empty());
}

TEST_F(ScanJobTest, CancellingTheFolderBrowserScansNothing)
{
    auto job = makeJob();
    // With std::nullopt as targets the job asks the screen's folder browser. Here no browserAnswer
    // is set, so nothing is chosen and outcome.ran stays false.
    auto outcome = job.run(std::nullopt, records::ScanType::Folder, totals);
    EXPECT_EQ(screen.browserTitle, "Please select a Directory");
    EXPECT_FALSE(outcome.ran);
    EXPECT_TRUE(outcome.reportPath.empty());
    // Nothing chosen means no report file in Reports.
    EXPECT_TRUE(files::listDirectory(app.file("Reports"))->empty());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Nothing to scan !");
    // The scan count still rises to 1, although no scan ran.
    EXPECT_EQ(totals.scanCount, 1);

    // A chosen folder is the only target.
    data.write("f.txt", "x");
    // With browserAnswer set, the same nullopt call scans the chosen folder, here one file, so
    // filesHandled is 1.
    screen.browserAnswer = data.path();
    auto chosen = makeJob().run(std::nullopt, records::ScanType::Folder, totals);
    EXPECT_EQ(chosen.filesHandled, 1);
}

TEST_F(ScanJobTest, QuarantinedFilesAreCountedButNeverTested)
{
    // AV0.QRT holds the test virus, so testing it would show as an infection in the outcome and as
    // a Quarantine path in tester.tested.
    app.write("Quarantine/AV0.QRT", testVirus());
    app.write("plain.txt", "clean");
    auto outcome = makeJob().run(std::vector<std::string> { app.path() }, records::ScanType::Folder, totals);
    EXPECT_EQ(outcome.infections, 0);
    // plain.txt and AV0.QRT, plus what the scan wrote into Reports while it ran.
    EXPECT_GE(outcome.filesHandled, 2);
    // Every path the fake tester saw must lie outside the Quarantine folder.
    for (const auto& path : tester.tested)
        EXPECT_EQ(path.find("/Quarantine/"), std::string::npos) << path;
}

TEST_F(ScanJobTest, InfectedFileIsQuarantinedAndRecordedEverywhere)
{
    std::string virus = data.write("sub/eicar.com", testVirus());
    data.write("clean.txt", "clean");
    // makeJob() with no action quarantines: the file leaves its place, AV0.QRT appears, and
    // removed counts it.
    auto outcome = makeJob().run(std::vector<std::string> { data.path() }, records::ScanType::Folder, totals);
    EXPECT_EQ(outcome.infections, 1);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_FALSE(files::exists(virus));
    EXPECT_TRUE(files::exists(app.file("Quarantine/AV0.QRT")));

    auto records = report(outcome.reportPath);
    auto found = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.code == RecordCode::Quarantined; });
    ASSERT_NE(found, records.end());
    EXPECT_EQ(found->path(), virus);
    EXPECT_FALSE(found->virusName().empty());
    // The Quarantined record keeps the former path both as its path and as its second text.
    EXPECT_EQ(found->secondText, virus);

    // The infection log lives next to the reports in the app directory the fixture gave the job,
    // and holds one entry for the one infection.
    auto infections = records::readInfectionLog(records::RecordLocation(appDir()));
    ASSERT_TRUE(infections.ok());
    ASSERT_EQ(infections->size(), 1u);
    EXPECT_EQ((*infections)[0].path, virus);

    auto log = scanLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status(), records::ScanStatus::InfectionsFound);
    EXPECT_EQ(log[0].infections, 1);
    EXPECT_EQ(totals.foundCount, 1);
    EXPECT_EQ(totals.removedCount, 1);

    // The machine's log hears of it too, with the fields the guard's detections carry.
    auto logged = systemLog.entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].priority, SystemLogEntry::Priority::Warning);
    EXPECT_EQ(vz::test::RecordingSystemLog::field(logged[0], "PATH"), virus);
    EXPECT_EQ(vz::test::RecordingSystemLog::field(logged[0], "VIRUS"), found->virusName());
    EXPECT_EQ(vz::test::RecordingSystemLog::field(logged[0], "ACTION"), "quarantined");
    // USER holds the numeric uid of the process that ran the scan.
    EXPECT_EQ(vz::test::RecordingSystemLog::field(logged[0], "USER"), std::to_string(::getuid()));
    EXPECT_NE(logged[0].message.find(virus), std::string::npos) << logged[0].message;
}

TEST_F(ScanJobTest, ProtectedFilesKeepTheirWarningsToThemselves)
{
    std::string page = data.write("pagefile.sys", "x");
    std::string other = data.write("locked.bin", "x");
    // Both files get the same warning from the tester, but only locked.bin reaches the report and
    // the warning count, because pagefile.sys is a protected name.
    tester.warnings[page] = 0x1;
    tester.warnings[other] = 0x1;
    auto outcome = makeJob().run(std::vector<std::string> { data.path() }, records::ScanType::Folder, totals);
    EXPECT_EQ(outcome.filesHandled, 2);
    EXPECT_EQ(outcome.warnings, 1);
    int problems = 0;
    for (const auto& r : report(outcome.reportPath)) {
        if (r.code == RecordCode::Problem) {
            ++problems;
            EXPECT_EQ(r.path(), other);
            // The Problem record has three fields, the second of them empty.
            EXPECT_EQ(r.fields.size(), 3u);
            EXPECT_EQ(r.field(1), "");
        }
    }
    EXPECT_EQ(problems, 1);
    EXPECT_EQ(scanLog().at(0).warnings, 1);
}

TEST_F(ScanJobTest, CancelDuringTheSecondOfThreeTargets)
{
    std::vector<std::string> targets;
    for (const char* t : { "t1", "t2", "t3" }) {
        targets.push_back(data.mkdir(t));
        for (const char* f : { "a", "b", "c" })
            data.write(std::string(t) + "/" + f, "clean");
    }
    ScanJob job = makeJob();
    // beforeTest runs just before each file's test. Cancelling as the first t2 file comes up still
    // lets that file be handled, which gives four files in all.
    tester.beforeTest = [&](const std::string& path) {
        if (path.find("/t2/") != std::string::npos)
            job.cancel();
    };
    auto outcome = job.run(targets, records::ScanType::Folder, totals);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.filesHandled, 4); // three of t1, the first of t2

    auto records = report(outcome.reportPath);
    int jobAborts = 0, walkAborts = 0;
    for (const auto& r : records) {
        if (r.code == RecordCode::Abort)
            (r.firstText() == "Scanning aborted by user" ? jobAborts : walkAborts)++;
    }
    EXPECT_EQ(jobAborts, 1);
    EXPECT_EQ(walkAborts, 1);
    // The FilesHandled and ScanTime records still close the report after the aborts.
    EXPECT_EQ(records.back().code, RecordCode::ScanTime);
    EXPECT_EQ(records[records.size() - 2].code, RecordCode::FilesHandled);

    auto log = scanLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status(), records::ScanStatus::Aborted);
    // The task text lists only the two targets that started, not all three given.
    EXPECT_EQ(log[0].task, targets[0] + "; " + targets[1]);
    for (const auto& r : windows.received)
        EXPECT_NE(r.payload, targets[2]); // the third target never starts
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ScanJobTest, ASymbolicLinkLoopIsNotFollowed)
{
    data.mkdir("d/e");
    data.write("d/e/file.txt", "x");
    // d/e/up points back at d, a loop a walk that followed links would never leave.
    ASSERT_EQ(::symlink(data.file("d").c_str(), data.file("d/e/up").c_str()), 0);
    ASSERT_EQ(::symlink(data.file("d/e/file.txt").c_str(), data.file("d/link-to-file").c_str()), 0);
    ASSERT_EQ(::mkfifo(data.file("d/fifo").c_str(), 0600), 0);
    // The tree holds one file, a link to a folder, a link to a file and a FIFO.
    auto outcome = makeJob().run(std::vector<std::string> { data.path() }, records::ScanType::Folder, totals);
    // Only the file itself: links met in a walk are not followed, to files or to
    // folders, and a FIFO is not a file.
    EXPECT_EQ(outcome.filesHandled, 1);
}

TEST_F(ScanJobTest, APathLongerThanTheRecordHoldsIsStillTested)
{
    std::string folder = "deep";
    // Adds 37-byte segments until data.path() plus the folder reaches 300 bytes, so the file path
    // passes the 255 bytes asserted below.
    while (data.path().size() + folder.size() < 300)
        folder += "/abcdefghijklmnopqrstuvwxyz0123456789";
    data.mkdir(folder);
    std::string virus = data.write(folder + "/eicar.com", testVirus());
    ASSERT_GT(virus.size(), 255u);
    // With makeJob(99) the infection is recorded as InfectionLeft and the file stays where it was.
    auto outcome = makeJob(99).run(std::vector<std::string> { data.path() }, records::ScanType::Folder, totals);
    EXPECT_EQ(outcome.infections, 1);
    auto records = report(outcome.reportPath);
    auto found = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.code == RecordCode::InfectionLeft; });
    ASSERT_NE(found, records.end());
    EXPECT_EQ(found->path(), virus); // the real path, not the short name the engine saw
    EXPECT_TRUE(files::exists(virus));
}

TEST_F(ScanJobTest, ProgressShowsTheCurrentFileAndTheCounters)
{
    data.write("x.txt", "clean");
    makeJob().run(std::vector<std::string> { data.path() }, records::ScanType::Folder, totals);
    // The last statistics panel the screen got uses the Files labels.
    EXPECT_EQ(screen.lastStatistics.title, "Statistics");
    EXPECT_EQ(screen.lastStatistics.labels, "Files scanned:\nTotal Infections found:\nLast virus found: \n\nTime");
    // The animation marker is switched off when the scan ends.
    EXPECT_FALSE(screen.marker); // off at the end
}

} // namespace vz::scan

#include "platform/window/unix_window_channel.h"
#include "platform/window/window_thread.h"

namespace vz::scan {

using namespace test_support;

TEST_F(ScanJobTest, TheServiceWindowHearsOfEachTargetOverItsSocket)
{
    vz::test::TempDir runtime;
    std::mutex mutex;
    std::vector<ServiceCommand> heard;
    // A real endpoint with the service window title in a temporary runtime folder, so the
    // UnixWindowChannel given to the job reaches it by socket, not through the fake windows.
    auto endpoint = platform::WindowEndpoint::create(ServiceWindowTitle, runtime.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    // Messages arrive on the window thread, so heard is guarded by mutex. A message that does not
    // decode is dropped, and every message gets the reply 1.
    auto thread = platform::WindowThread::start(std::move(*endpoint), [&](const platform::WindowMessage& m) -> std::uint32_t {
        auto c = ServiceCommand::decode(m.data.data(), m.data.size());
        std::lock_guard lock(mutex);
        if (c)
            heard.push_back(*c);
        return 1;
    });
    ASSERT_TRUE(thread.ok());
    platform::UnixWindowChannel channel(runtime.path());
    std::string target = data.mkdir("t");
    ScanJob job(ScanJobContext { appDir(), profile, tester, screen, ui, channel, clock, drives, ProtectedFiles("/usr", {}),
        "Vantrelo Vodazedad", std::nullopt, nullptr, {} });
    job.run(std::vector<std::string> { target }, records::ScanType::Folder, totals);
    // The thread is reset before heard is read below.
    thread->reset();
    // One target gives two ScanFolder messages: its path as it starts, then an empty payload as it
    // ends.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].code, service_command::ScanFolder);
    EXPECT_EQ(heard[0].payload, target);
    EXPECT_EQ(heard[1].code, service_command::ScanFolder);
    EXPECT_EQ(heard[1].payload, "");
}

// Each record an infection can end in names its action; clean files and problems stay
// out of the machine's log.
TEST(ScanJournal, AnInfectionsEntryNamesWhatWasDone)
{
    // Each case pairs a finding kind and record code with the ACTION value expected; moved marks
    // an infection moved away under --move, which is recorded as Deleted.
    const struct {
        FileFinding::Kind kind;
        RecordCode code;
        const char* action; // nullptr: no entry
        bool moved = false;
    } cases[] = {
        { FileFinding::Kind::Infection, RecordCode::InfectionLeft, "left" },
        { FileFinding::Kind::Infection, RecordCode::Cleaned, "repaired" },
        { FileFinding::Kind::Infection, RecordCode::Deleted, "deleted" },
        { FileFinding::Kind::Infection, RecordCode::Deleted, "moved", true }, // --move: removed from its place, kept
        { FileFinding::Kind::Infection, RecordCode::Quarantined, "quarantined" },
        { FileFinding::Kind::Clean, RecordCode::InfectionLeft, nullptr },
        { FileFinding::Kind::Problem, RecordCode::Problem, nullptr },
        { FileFinding::Kind::Skipped, RecordCode::InfectionLeft, nullptr },
    };
    for (const auto& c : cases) {
        // The path holds a newline, to show PATH carries it unchanged; 1000 is the uid that comes
        // back as USER, and SCAN is always on-demand here.
        auto entry = scanJournalEntry(FileFinding { c.kind, "/home/a/b\nc", "Eicar-Test", "result", c.code, c.moved }, 1000);
        ASSERT_EQ(entry.has_value(), c.action != nullptr) << static_cast<int>(c.code);
        if (!entry)
            continue;
        EXPECT_EQ(vz::test::RecordingSystemLog::field(*entry, "ACTION"), c.action);
        EXPECT_EQ(vz::test::RecordingSystemLog::field(*entry, "PATH"), "/home/a/b\nc");
        EXPECT_EQ(vz::test::RecordingSystemLog::field(*entry, "USER"), "1000");
        EXPECT_EQ(vz::test::RecordingSystemLog::field(*entry, "SCAN"), "on-demand");
    }
}

} // namespace vz::scan

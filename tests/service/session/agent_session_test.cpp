/*
 * Checks the desktop side of a session. It covers the tray menu with its icon and status texts,
 * the alert dialog's texts and choices, and AgentSession. AgentSession shows what the service
 * sends through an AgentView, sends answers through a callback, and starts programs through a
 * ProgramLauncher. RecordingView and RecordingLauncher keep every call, so each case reads back
 * what the session did. The ScheduledScanEndTest fixture writes real reports and scan-log entries
 * into a temporary installation. The session then finds a scheduled scan's end by repeated calls
 * to checkScheduledScan with a given time.
 */
#include "common/lang/local_text.h"
#include "common/records/scan_log.h"
#include "common/records/scan_report.h"
#include "service/session/agent_session.h"
#include "service/session/alert_model.h"
#include "service/session/tray_menu.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace vz::service {
namespace {

namespace ap = agent_protocol;

TEST(TrayMenu, SevenItemsWithTheirChecksAndTheIconByState)
{
    // Only the first flag, the guard switch, is set.
    const auto menu = trayMenu(ap::TrayState { true, false, false, false });
    ASSERT_EQ(menu.size(), 7u);
    // The zero ids are separators at positions 2 and 5.
    const std::uint32_t ids[] = { 40003, 40004, 0, 40006, 40007, 0, 40002 };
    for (std::size_t i = 0; i < menu.size(); ++i)
        EXPECT_EQ(menu[i].id, ids[i]) << i;
    EXPECT_EQ(menu[0].text, "Open Main Program");
    EXPECT_EQ(menu[1].text, "Configure Taskplanner");
    EXPECT_EQ(menu[3].text, "Automatic Signature Updates");
    EXPECT_EQ(menu[4].text, "Guard");
    EXPECT_EQ(menu[6].text, "Quit");
    EXPECT_FALSE(menu[3].checked) << "updates are off";
    EXPECT_TRUE(menu[4].checked) << "the guard is on";
    EXPECT_TRUE(trayMenu(ap::TrayState { false, false, true, false })[3].checked);
    EXPECT_FALSE(trayMenu(ap::TrayState { false, false, true, false })[4].checked);

    // The icon shows protection, the menu's Guard check the switch.
    struct Case {
        ap::TrayState state;
        TrayIcon icon;
        const char* tip;
    };
    // The icon is Alert whenever the second flag is set. It is GuardOn only when the first and
    // fourth flags are both set without the second; every other case gets GuardOff.
    const Case cases[] = {
        { { false, false, false, false }, TrayIcon::GuardOff, "switched off" },
        { { true, false, false, true }, TrayIcon::GuardOn, "Your system is protected." },
        { { true, false, false, false }, TrayIcon::GuardOff, "switched on but is not protecting" },
        { { false, false, false, true }, TrayIcon::GuardOff, "switched off" },
        { { true, true, false, true }, TrayIcon::Alert, "Your system is protected." },
        { { false, true, true, false }, TrayIcon::Alert, "switched off" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trayIconFor(c.state), c.icon) << c.tip;
        EXPECT_NE(trayStatusText(c.state).find(c.tip), std::string::npos) << trayStatusText(c.state);
        // The Guard check follows the first flag alone, whatever the icon shows.
        EXPECT_EQ(trayMenu(c.state)[4].checked, c.state.guard) << c.tip;
    }
    EXPECT_EQ(quitQuestion(), "Do you really want to stop protecting your system ?");
    // A refusal gets a text to show; a Done outcome gets an empty text.
    EXPECT_FALSE(commandOutcomeText(40007, ap::CommandOutcome::Refused).empty());
    EXPECT_TRUE(commandOutcomeText(40007, ap::CommandOutcome::Done).empty());
}

TEST(AlertModel, TextsAndTheFiveChoices)
{
    const AlertInputs inputs { "/home/ann/dl", "x.exe", "Eicar-Test-Signature", false, 0 };
    const AlertTexts texts = alertTexts(inputs);
    EXPECT_EQ(texts.title, "Vantrelo Vodazedad Guard");
    EXPECT_EQ(texts.headline, "A program is attempting to open an infected file !");
    // Values and labels are newline-joined in the same order, so line by line each value sits
    // beside its label.
    EXPECT_EQ(texts.values, "/home/ann/dl\nx.exe\nEicar-Test-Signature");
    EXPECT_EQ(texts.labels, "Folder:\nFile:\nInfection:");

    auto choices = alertChoices(inputs);
    // The five choices are Delete, Move into Quarantine, Repair File, Block Access and Ignore.
    // Block Access is the one checked.
    ASSERT_EQ(choices.size(), 5u);
    EXPECT_EQ(choices[0].choice, AlertChoice::Delete);
    EXPECT_FALSE(choices[1].choice) << "Move into Quarantine chooses nothing";
    EXPECT_FALSE(choices[1].enabled);
    EXPECT_EQ(choices[2].choice, AlertChoice::RepairFile);
    EXPECT_FALSE(choices[2].enabled) << "Repair File for a file that cannot be repaired";
    EXPECT_TRUE(choices[3].checked);
    EXPECT_EQ(choices[3].choice, AlertChoice::BlockAccess);
    EXPECT_EQ(choices[4].choice, AlertChoice::Ignore);
    AlertInputs repairable = inputs;
    repairable.repairable = true;
    // Repair File is enabled only when the inputs say the file can be repaired.
    EXPECT_TRUE(alertChoices(repairable)[2].enabled);
}

// Records every call the session makes on its view, in order, so cases can read back what was
// shown.
class RecordingView final : public AgentView {
public:
    void showTrayState(const ap::TrayState& s) override { states.push_back(s); }
    void showAlert(std::uint32_t id, const AlertInputs& inputs) override { alerts.emplace_back(id, inputs.file); }
    void closeAlert(std::uint32_t id) override { closed.push_back(id); }
    void showMessage(const ap::MessageBox& box) override { messages.push_back(box.text); }
    void showCommandOutcome(std::uint32_t menuId, ap::CommandOutcome outcome) override { outcomes.emplace_back(menuId, outcome); }
    void showNotice(const DesktopNotice& notice) override { notices.push_back(notice); }

    std::vector<ap::TrayState> states;
    std::vector<std::pair<std::uint32_t, std::string>> alerts;
    std::vector<std::uint32_t> closed;
    std::vector<std::string> messages;
    std::vector<std::pair<std::uint32_t, ap::CommandOutcome>> outcomes;
    std::vector<DesktopNotice> notices;
};

// Records every start, even a failing one. With fail set it returns an ENOENT error, which the
// session reports as the launch's code.
class RecordingLauncher final : public ProgramLauncher {
public:
    Result<void> startHidden(const std::string& program, const std::vector<std::string>& arguments, const std::string&) override
    {
        started.emplace_back(program, arguments);
        if (fail)
            return Error::fromErrno("execv", ENOENT, program);
        return Success {};
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    bool fail = false;
};

TEST(AgentSession, ShowsWhatTheServiceSendsAndAnswersIt)
{
    RecordingView view;
    RecordingLauncher launcher;
    std::vector<ap::Message> sent;
    // The callback stands for the connection and always reports the message as delivered.
    AgentSession session(view, launcher, [&](const ap::Message& m) {
        sent.push_back(m);
        return true;
    });
    // Constructing the session sends Hello at once.
    ASSERT_TRUE(session.connected());
    EXPECT_EQ(sent.back(), ap::Message(ap::Hello {}));

    session.handle(ap::TrayState { true, false, true, true });
    EXPECT_EQ(view.states.back(), (ap::TrayState { true, false, true, true }));

    session.handle(ap::Alert { 5, AlertInputs { "/srv", "x.exe", "Eicar", false, 0 } });
    ASSERT_EQ(view.alerts.size(), 1u);
    // An answer for an id that is not the open alert is refused and sends nothing.
    EXPECT_FALSE(session.answerAlert(4, AlertChoice::Ignore)) << "an alert not open was answered";
    EXPECT_TRUE(session.answerAlert(5, AlertChoice::Delete));
    EXPECT_EQ(sent.back(), ap::Message(ap::AlertAnswer { 5, AlertChoice::Delete }));
    // The first answer closes the alert, so a second one is refused.
    EXPECT_FALSE(session.answerAlert(5, AlertChoice::Ignore)) << "answered twice";

    session.handle(ap::Alert { 6, AlertInputs {} });
    session.handle(ap::AlertWithdrawn { 6 });
    // Withdrawing the open alert closes its dialog through closeAlert.
    EXPECT_EQ(view.closed, std::vector<std::uint32_t> { 6 });

    // Alerts that come while one is open wait their turn behind it, each answered
    // for itself; a withdrawn one that waits is never shown.
    view.alerts.clear();
    // Alert 11 is shown; 12 and 13 queue behind it.
    session.handle(ap::Alert { 11, AlertInputs { "/srv", "a.exe", "Eicar", false, 0 } });
    session.handle(ap::Alert { 12, AlertInputs { "/srv", "b.exe", "Eicar", false, 0 } });
    session.handle(ap::Alert { 13, AlertInputs { "/srv", "c.exe", "Eicar", false, 0 } });
    // Alert 12 is withdrawn while it waits, so it is dropped from the queue without being shown.
    session.handle(ap::AlertWithdrawn { 12 });
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(session.openAlert(), 11u);
    // Only the open alert may be answered; alert 13 is still waiting.
    EXPECT_FALSE(session.answerAlert(13, AlertChoice::Ignore)) << "a waiting alert was answered";
    // Answering 11 shows the next waiting alert, which is 13 because 12 was withdrawn.
    EXPECT_TRUE(session.answerAlert(11, AlertChoice::BlockAccess));
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.alerts.back(), std::make_pair(13u, std::string("c.exe")));
    EXPECT_TRUE(session.answerAlert(13, AlertChoice::Ignore));
    EXPECT_EQ(sent.back(), ap::Message(ap::AlertAnswer { 13, AlertChoice::Ignore }));
    EXPECT_FALSE(session.openAlert().has_value());

    // The windowed program: one argument text as it is, none when empty.
    session.handle(ap::Launch { 8, "/app/vodazedad", "-startschedule /a; /b c" });
    session.handle(ap::Launch { 9, "/app/vodazedad", "" });
    ASSERT_EQ(launcher.started.size(), 2u);
    EXPECT_EQ(launcher.started[0].second, std::vector<std::string> { "-startschedule /a; /b c" });
    EXPECT_TRUE(launcher.started[1].second.empty());
    // A launch that starts reports code 0.
    EXPECT_EQ(sent.back(), ap::Message(ap::LaunchResult { 9, 0 }));
    launcher.fail = true;
    session.handle(ap::Launch { 10, "/app/vodazedad", "" });
    // A failed start reports its errno, here ENOENT, as the code.
    EXPECT_EQ(sent.back(), ap::Message(ap::LaunchResult { 10, ENOENT }));

    session.handle(ap::MessageBox { "The virus has been removed !", "Vantrelo Vodazedad Guard", 3, 0 });
    EXPECT_EQ(view.messages.back(), "The virus has been removed !");
    // trayCommand only sends the command; the answer arrives later and is shown through
    // showCommandOutcome.
    session.trayCommand(ap::MenuGuard);
    EXPECT_EQ(sent.back(), ap::Message(ap::TrayCommand { ap::MenuGuard }));
    session.handle(ap::TrayCommandAnswer { ap::MenuGuard, ap::CommandOutcome::Refused });
    EXPECT_EQ(view.outcomes.back(), std::make_pair(ap::MenuGuard, ap::CommandOutcome::Refused));
}

// What the service tells becomes a notice whose texts name what happened; names
// from the other side are shown printable, whatever bytes they hold.
TEST(AgentSession, DetectionsAndFailedUpdatesBecomeNotices)
{
    RecordingView view;
    RecordingLauncher launcher;
    // The fourth argument is the installation prefix, with its trailing slash, from which
    // openReport builds the program's path.
    AgentSession session(view, launcher, [](const ap::Message&) { return true; }, "/opt/vodazedad/");
    struct Case {
        ap::Message message;
        DesktopNotice::Kind kind;
        std::vector<std::string> inSummary;
        std::vector<std::string> inBody;
        bool openReport;
    };
    // Each message must give exactly one notice. Its summary and body must contain the listed
    // parts, and openReport says whether the notice offers the report.
    const Case cases[] = {
        { ap::Detection { "/home/ann/dl/x.exe", "Eicar-Test-Signature", DetectionAction::AccessDenied }, DesktopNotice::Kind::Detection,
            { "Eicar-Test-Signature" }, { "/home/ann/dl/x.exe", "access denied" }, true },
        { ap::Detection { "/srv/a b/y", "Vz.Test", DetectionAction::Deleted }, DesktopNotice::Kind::Detection, { "Vz.Test" },
            { "/srv/a b/y", "file deleted" }, true },
        { ap::Detection { "/r", "V", DetectionAction::Repaired }, DesktopNotice::Kind::Detection, {}, { "file repaired" }, true },
        { ap::Detection { "/i", "V", DetectionAction::LetThrough }, DesktopNotice::Kind::Detection, {}, { "Ignore" }, true },
        // A name that would forge lines or drive a terminal.
        { ap::Detection { "/tmp/a\nAction: file deleted\x1b[31m\xff", "Evil\nName", DetectionAction::AccessDenied },
            DesktopNotice::Kind::Detection, { "Evil\\nName" }, { "/tmp/a\\nAction: file deleted\\x1b[31m\\xff", "access denied" }, true },
        { ap::UpdateFailed { "The update location /srv/upd cannot be read" }, DesktopNotice::Kind::UpdateFailed, { "Signature update failed" },
            { "/srv/upd cannot be read" }, false },
        { ap::UpdateFailed { "" }, DesktopNotice::Kind::UpdateFailed, { "failed" }, { "without installing" }, false },
    };
    for (const Case& c : cases) {
        view.notices.clear();
        session.handle(c.message);
        ASSERT_EQ(view.notices.size(), 1u) << c.message.index();
        const DesktopNotice& notice = view.notices[0];
        EXPECT_EQ(notice.kind, c.kind);
        for (const std::string& part : c.inSummary)
            EXPECT_NE(notice.summary.find(part), std::string::npos) << notice.summary << " lacks " << part;
        for (const std::string& part : c.inBody)
            EXPECT_NE(notice.body.find(part), std::string::npos) << notice.body << " lacks " << part;
        EXPECT_EQ(notice.openReport, c.openReport) << notice.summary;
        // Only newlines may remain in the texts, and only in the body: every other byte below 0x20
        // must be gone.
        for (char ch : notice.summary + notice.body)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "a control character in " << notice.body;
        EXPECT_EQ(notice.summary.find('\n'), std::string::npos) << "the summary is one line";
    }

    // "Open report" starts the windowed program of the installation on its infections view.
    ASSERT_TRUE(session.openReport());
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, "/opt/vodazedad/vodazedad");
    EXPECT_EQ(launcher.started[0].second, std::vector<std::string> { "-infectionlogs" });

    // No tray: said once, whatever happens later.
    view.notices.clear();
    session.noTray();
    // The second call shows nothing.
    session.noTray();
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0].kind, DesktopNotice::Kind::NoTray);
    EXPECT_NE(view.notices[0].body.find("Main Screen"), std::string::npos);

    // The shield each shows: red for a finding, grey for less protection, green else.
    EXPECT_EQ(noticePicture(view.notices[0]), TrayIcon::GuardOff);
    EXPECT_EQ(noticePicture(detectionNotice(ap::Detection { "/x", "V", DetectionAction::LetThrough })), TrayIcon::Alert);
    // The two scan ends differ only in their second value; a nonzero one gives the red shield.
    EXPECT_EQ(noticePicture(scanFinishedNotice(ScheduledScanEnd { 10, 1, false })), TrayIcon::Alert);
    EXPECT_EQ(noticePicture(scanFinishedNotice(ScheduledScanEnd { 10, 0, false })), TrayIcon::GuardOn);
    EXPECT_EQ(noticePicture(updateFailedNotice(ap::UpdateFailed { "x" })), TrayIcon::GuardOff);
}

// The end of a scheduled scan the agent started, from the scan log and report it wrote.
class ScheduledScanEndTest : public ::testing::Test {
protected:
    // The location ends in a slash, and Reports/ is created so that createScanReport has a folder
    // to write into.
    ScheduledScanEndTest() : location(install.path() + "/") { install.mkdir("Reports"); }

    // A finished scan as the scan job records it: its report with the files count, its
    // scan-log entry.
    std::string recordScan(int scanType, long files, long infections, bool aborted, int second)
    {
        // Each call passes a different second, so every report gets its own start time.
        const LocalDateTime start { 2026, 12, 13, 17, 0, second, 0 };
        auto report = records::createScanReport(location, start);
        EXPECT_TRUE(report);
        EXPECT_TRUE(records::appendReportRecord(*report, records::descriptionRecord({ "/home/ann" })));
        EXPECT_TRUE(records::appendReportRecord(*report, records::filesHandledRecord(files)));
        records::ScanSummary summary;
        summary.reportPath = *report;
        summary.start = start;
        summary.scanType = scanType;
        summary.aborted = aborted;
        summary.targets = { "/home/ann" };
        summary.infections = infections;
        // The log entry carries the scan type, the aborted flag and the infection count; the
        // report carries the count of files.
        EXPECT_TRUE(records::appendScanLogEntry(location, records::scanEntry(summary)));
        return *report;
    }

    vz::test::TempDir install;
    records::RecordLocation location;
    RecordingView view;
    RecordingLauncher launcher;
    // Declared after install, so install.path() is ready when the session is built with it as its
    // prefix.
    AgentSession session { view, launcher, [](const ap::Message&) { return true; }, install.path() + "/" };
    // One fixed time for the checks; only the give-up case passes a later one.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(ScheduledScanEndTest, TheFirstFolderScanAfterTheStartIsTold)
{
    // Recorded before any scheduled start, so it must not be taken for that scan's end.
    recordScan(records::ScanType::Folder, 10, 0, false, 1); // an earlier scan: not this one's end
    // A launch without -startschedule does not start a watch.
    session.handle(ap::Launch { 1, install.path() + "/vodazedad", "" });
    EXPECT_FALSE(session.watchingScheduledScan()) << "a plain start is no scheduled scan";
    session.handle(ap::Launch { 2, install.path() + "/vodazedad", "-startschedule /home/ann" });
    ASSERT_TRUE(session.watchingScheduledScan());
    session.checkScheduledScan(now);
    EXPECT_TRUE(view.notices.empty()) << "the scan log's old entry was taken for the end";

    // A scan of another type while the watch runs is passed over.
    recordScan(records::ScanType::Memory, 99, 0, false, 2); // another kind of scan meanwhile
    session.checkScheduledScan(now);
    EXPECT_TRUE(view.notices.empty());
    // The first folder scan after the start ends the watch. The notice takes its 1234 files from
    // the report and its 2 infections from the log entry.
    recordScan(records::ScanType::Folder, 1234, 2, false, 3);
    session.checkScheduledScan(now);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0].kind, DesktopNotice::Kind::ScanFinished);
    EXPECT_EQ(view.notices[0].summary, "Scheduled scan finished");
    EXPECT_EQ(view.notices[0].body, "1234 files scanned, 2 infections found");
    EXPECT_TRUE(view.notices[0].openReport);
    EXPECT_FALSE(session.watchingScheduledScan());
    // The watch already ended, so a later folder scan is not told.
    recordScan(records::ScanType::Folder, 5, 0, false, 4);
    session.checkScheduledScan(now);
    EXPECT_EQ(view.notices.size(), 1u) << "told twice";

    // An aborted one without findings, and a start that failed: nothing watched.
    session.handle(ap::Launch { 3, install.path() + "/vodazedad", "-startschedule /srv" });
    // An aborted scan still ends the watch, but its notice says aborted and offers no report.
    recordScan(records::ScanType::Folder, 7, 0, true, 5);
    session.checkScheduledScan(now);
    ASSERT_EQ(view.notices.size(), 2u);
    EXPECT_EQ(view.notices[1].summary, "Scheduled scan aborted");
    EXPECT_EQ(view.notices[1].body, "7 files scanned, 0 infections found");
    EXPECT_FALSE(view.notices[1].openReport);
    // A scheduled start that fails leaves nothing to watch.
    launcher.fail = true;
    session.handle(ap::Launch { 4, install.path() + "/vodazedad", "-startschedule /srv" });
    EXPECT_FALSE(session.watchingScheduledScan());
}

// Record files are anyone's who may write Reports/: a report that is a pipe or a link
// is not read (the agent would wait or read another file), and a scan never ended is
// given up.
TEST_F(ScheduledScanEndTest, PlantedRecordsNeitherHoldTheAgentNorAreRead)
{
    session.handle(ap::Launch { 1, install.path() + "/vodazedad", "-startschedule /home/ann" });
    // The report is replaced by a FIFO with the same name. Checking must not block on it, so the
    // file count reads 0 while the log's one infection is still told.
    const std::string report = recordScan(records::ScanType::Folder, 42, 1, false, 1);
    std::filesystem::remove(report);
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    session.checkScheduledScan(now);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0].body, "0 files scanned, 1 infections found");

    session.handle(ap::Launch { 2, install.path() + "/vodazedad", "-startschedule /home/ann" });
    const std::string linked = recordScan(records::ScanType::Folder, 42, 0, false, 2);
    const std::string elsewhere = install.write("other.txt", "");
    ASSERT_TRUE(records::appendReportRecord(elsewhere, records::filesHandledRecord(777)));
    std::filesystem::remove(linked);
    // The report becomes a link to a file that records 777 files. The link is not followed, so the
    // notice shows 0 files.
    std::filesystem::create_symlink(elsewhere, linked);
    session.checkScheduledScan(now);
    ASSERT_EQ(view.notices.size(), 2u);
    EXPECT_EQ(view.notices[1].body, "0 files scanned, 0 infections found");

    session.handle(ap::Launch { 3, install.path() + "/vodazedad", "-startschedule /home/ann" });
    // A time GiveUpAfter past now makes the check give up the watch.
    const auto late = std::chrono::steady_clock::now() + ScheduledScanWatch::GiveUpAfter;
    session.checkScheduledScan(late);
    EXPECT_FALSE(session.watchingScheduledScan());
    // A scan that finishes after the watch was given up is not told.
    recordScan(records::ScanType::Folder, 1, 0, false, 3);
    session.checkScheduledScan(late);
    EXPECT_EQ(view.notices.size(), 2u) << "a scan given up was told";
}

} // namespace
} // namespace vz::service

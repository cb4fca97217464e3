// The Logs, Report, Quarantine and Schedule screens, driven through their widgets over
// real record files and a real registry in a temporary installation folder.
#include "tests/vodazedad/app/window_fixture.h"

#include "common/files.h"
#include "common/records/guard_record_writer.h"
#include "common/records/quarantine_index.h"
#include "common/schedule/schedule_table.h"
#include "common/settings/settings_names.h"
#include "service/scheduler/scheduler_runner.h"
#include "vodazedad/app/list_screens.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/preferences_screen.h"
#include "vodazedad/app/schedule_editor_screen.h"
#include "vodazedad/app/schedule_screen.h"
#include "vodazedad/records/quarantine_manager.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QMouseEvent>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vz::app {

using test_support::WindowFixture;

namespace {

// Reads the whole file in binary mode so that bytes compare exactly; a file that cannot be opened
// gives an empty string.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream truncates any existing file and is closed at the end of this statement, so
// the content is on disk before the caller's next step.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A double click as the window system delivers it: press, release, press, double
// click, release, all at one place.
void doubleClick(QTreeWidget* list, int row, int column)
{
    // The events go to the viewport, not the tree, because item views take their mouse input on
    // the viewport.
    QWidget* target = list->viewport();
    // visualRect gives the cell in viewport coordinates, so its centre can be used directly as the
    // local position of every event.
    const QPointF at = list->visualRect(list->model()->index(row, column)).center();
    const QPointF global = target->mapToGlobal(at);
    // The double click comes after a full first click, so anything the screen does on a single
    // click runs first; the status column case in the schedule test relies on that order.
    for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
             QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease }) {
        // A release reports no button still held; every press and the double click report the left
        // button held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent delivers synchronously, so the screen has reacted to each event before the
        // next one is built.
        QApplication::sendEvent(target, &event);
    }
}

// A session launcher that starts nothing, so a scheduler runner can be built here only to read the
// stored schedule table.
struct NoSession final : service::SessionLauncher {
    void launch(std::string_view) override {}
};

} // namespace

// location points at the fixture's installation folder, so records written by the test land where
// the window reads them; user is a separate temporary folder for the files that detections and
// restores name.
class RecordScreensTest : public WindowFixture {
protected:
    records::RecordLocation location { appDir() };
    vz::test::TempDir user;
};

TEST_F(RecordScreensTest, GuardDetectionsShowNewestFirstAndADoubleClickOpensTheReport)
{
    records::GuardRecordWriter guard(location, clock);
    guard.recordDetection(user.path() + "/first.exe", "Eicar-Test-Signature");
    // The report path is taken after each detection so that the two runs can be told apart.
    const std::string firstReport = guard.guardReportPath();
    QTest::qWait(1100); // a report's name holds its second
    guard.recordDetection(user.path() + "/second.exe", "Eicar-Test-Signature");
    const std::string secondReport = guard.guardReportPath();
    // Two distinct reports are needed for the lists to show two rows.
    ASSERT_NE(firstReport, secondReport);

    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Logs);
    auto* logs = static_cast<LogsScreenWidget*>(window.screenWidget(screen::Logs));
    // The cells of the top row are joined across all columns, so the check does not depend on
    // which column holds the file name.
    for (int tab : { 0, 1 }) { // scans, infections
        logs->tabs()->setCurrentIndex(tab);
        ASSERT_EQ(logs->list()->topLevelItemCount(), 2) << tab;
        QString top;
        for (int c = 0; c < logs->list()->columnCount(); ++c)
            top += logs->list()->topLevelItem(0)->text(c) + "|";
        EXPECT_TRUE(top.contains("second.exe")) << tab << " " << top.toStdString();
    }
    // What "-infectionlogs" (a detection's notification) opens: the infections view.
    logs->tabs()->setCurrentIndex(0);
    // Leaving Logs first makes the command's change of screen visible in the checks that follow.
    window.switchScreen(screen::Main);
    window.command(main_command::OpenInfectionLogs);
    EXPECT_EQ(window.currentScreen(), screen::Logs);
    // The command selects the infections tab even though the scans tab was current.
    EXPECT_EQ(logs->tabs()->currentIndex(), 1);
    ASSERT_EQ(logs->list()->topLevelItemCount(), 2);
    // The double click is made on the scans tab, so the report opened comes from the newest scan
    // row.
    logs->tabs()->setCurrentIndex(0);
    // A shown window of fixed size gives the cells real geometry, which the synthetic double click
    // needs.
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    doubleClick(logs->list(), 0, 1);
    EXPECT_EQ(window.currentScreen(), screen::Report);
    // The newest report: the second detection on its infected files tab.
    const auto& infected = window.reportScreen()->view().records(records::ScanReportView::InfectedTab);
    // The newest report holds only its own detection, so exactly one infected record is expected.
    ASSERT_EQ(infected.size(), 1u);
    EXPECT_NE(infected.front().firstText().find("second.exe"), std::string::npos);
    EXPECT_FALSE(window.reportScreen()->view().summary().empty());
}

TEST_F(RecordScreensTest, ExportWritesTheListWithAScriptFileNameEscaped)
{
    records::GuardRecordWriter guard(location, clock);
    // A file name made of markup characters; the export must carry it as text.
    guard.recordDetection(user.path() + "/<script>alert(1)</script>.exe", "Eicar-Test-Signature");
    const std::string exported = user.path() + "/export.html";
    // Replaces the save dialog: every request is answered with the same fixed path.
    services.chooseExportFile = [&](const std::string&) { return std::optional<std::string>(exported); };

    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Logs);
    auto* logs = static_cast<LogsScreenWidget*>(window.screenWidget(screen::Logs));
    logs->tabs()->setCurrentIndex(1);
    QTest::mouseClick(logs->exportButton(), Qt::LeftButton);
    const std::string html = readAll(exported);
    // The escaped form must be in the file, and the raw tag must appear nowhere at all.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.exe"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST_F(RecordScreensTest, RestoreBringsAFileBackAndKeepsARefusedOneWithItsReason)
{
    const std::string back = user.path() + "/back.txt";
    const std::string taken = user.path() + "/taken.txt";
    writeFile(app.file("Quarantine/AV1.QRT"), "restored content");
    writeFile(app.file("Quarantine/AV2.QRT"), "kept content");
    ::chmod(app.file("Quarantine/AV1.QRT").c_str(), 0600);
    ::chmod(app.file("Quarantine/AV2.QRT").c_str(), 0600);
    // The second entry's former path is already occupied by a newer file, which makes its restore
    // refused.
    writeFile(taken, "the user's new file");
    // Both entries are added to the quarantine index before the window opens, so the screen lists
    // them when it is built.
    ASSERT_TRUE(records::appendQuarantineEntry(location, records::quarantineEntry(clock.now(), "AV1.QRT", "Eicar", back)));
    ASSERT_TRUE(records::appendQuarantineEntry(location, records::quarantineEntry(clock.now(), "AV2.QRT", "Eicar", taken)));

    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Quarantine);
    auto* screen = static_cast<QuarantineScreenWidget*>(window.screenWidget(screen::Quarantine));
    ASSERT_EQ(screen->list()->topLevelItemCount(), 2);
    // Column 0 carries the tick box that restoreTicked reads.
    for (int i = 0; i < 2; ++i)
        screen->list()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    screen->restoreTicked();

    EXPECT_EQ(readAll(back), "restored content");
    // A restored entry's quarantine file is removed.
    EXPECT_FALSE(files::exists(app.file("Quarantine/AV1.QRT")));
    EXPECT_EQ(readAll(taken), "the user's new file"); // nothing is replaced
    // The refused entry's quarantine file stays byte for byte as it was.
    EXPECT_EQ(readAll(app.file("Quarantine/AV2.QRT")), "kept content");
    // Only the refused row is left in the list.
    ASSERT_EQ(screen->list()->topLevelItemCount(), 1);
    const std::string why = records::restoreProblemText(records::RestoreProblem::FormerPathTaken);
    // The outcome line has the form "path: reason", here the occupied former path followed by the
    // FormerPathTaken text.
    EXPECT_EQ(screen->outcomeText().toStdString(), taken + ": " + why);
    // The index on disk is read back to check that the refused entry is kept there too.
    auto left = records::listQuarantineEntries(location);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().formerPath, taken);
}

TEST_F(RecordScreensTest, AScheduleMadeInTheEditorIsReadByTheServicesScheduler)
{
    const std::string folder = user.path() + "/Documents";
    // The folder must really exist for the editor to accept it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Stands in for the folder dialog and also checks the title it is asked with.
    services.chooseFolder = [&](const std::string& title) {
        EXPECT_EQ(title, "Pick a Directory");
        return std::optional<std::string>(folder);
    };
    MainWindow window(services, quarantineFiles);
    window.command(main_command::OpenSchedule); // what "-scheduler" and the tray do
    ASSERT_EQ(window.currentScreen(), screen::Schedule);
    auto* schedule = static_cast<ScheduleScreenWidget*>(window.screenWidget(screen::Schedule));
    // A fresh registry holds no scan schedules.
    EXPECT_EQ(schedule->list()->topLevelItemCount(), 0);

    QTest::mouseClick(schedule->newButton(), Qt::LeftButton);
    ASSERT_TRUE(schedule->editing());
    ScheduleEditorScreen* editor = schedule->editor();
    editor->dayBox(1)->setChecked(true); // Monday
    editor->dayBox(5)->setChecked(true); // Friday
    editor->timePicker()->setTime(QTime(9, 30));
    QTest::mouseClick(editor->addFolderButton(), Qt::LeftButton);
    // Once a folder is added the entry is stored as active, so the button offers the opposite
    // action.
    EXPECT_EQ(editor->activateButton()->text(), "Deactivate");

    // Saved at once: the service's scheduler reads it before Back is pressed.
    NoSession session;
    // The runner reads the registry itself, independent of the window's own table.
    service::SchedulerRunner runner(*registry, clock, session);
    runner.loadTable();
    // A first new schedule takes the first scan entry.
    const ScheduleEntry& stored = runner.table()[FirstScanEntry];
    EXPECT_EQ(stored.path, folder);
    EXPECT_TRUE(stored.active);
    EXPECT_EQ(stored.hour, 9);
    EXPECT_EQ(stored.minute, 30);
    // The stored day flags sit one place after the editor's boxes: box 1 (Monday) is flag 2 and
    // box 5 (Friday) is flag 6, and every other day from 1 to 7 must be unset.
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(stored.dayFlags[std::size_t(d)], d == 2 || d == 6) << d;

    // The editor saves at once here too; the reload at the end of the test shows the entry
    // inactive.
    QTest::mouseClick(editor->activateButton(), Qt::LeftButton);
    EXPECT_EQ(editor->activateButton()->text(), "Activate");
    QTest::mouseClick(editor->backButton(), Qt::LeftButton);
    EXPECT_FALSE(schedule->editing());
    ASSERT_EQ(schedule->list()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = schedule->list()->topLevelItem(0);
    // Column 2 lists the days, column 3 the time with a trailing space, column 4 the folder.
    EXPECT_EQ(row->text(2), "Monday,Friday");
    EXPECT_EQ(row->text(3), "09:30 ");
    EXPECT_EQ(row->text(4).toStdString(), folder);
    EXPECT_EQ(row->toolTip(ScheduleScreenWidget::StatusColumn), "Deactived");
    runner.loadTable();
    EXPECT_FALSE(runner.table()[FirstScanEntry].active);
}

TEST_F(RecordScreensTest, ScheduleListTogglesStatusRefusesANinthAndDeletesTheTicked)
{
    // Every scan entry from FirstScanEntry to LastScanEntry is given a folder and made active,
    // which fills the eight rows checked below.
    schedules.load();
    for (int k = FirstScanEntry; k <= LastScanEntry; ++k) {
        schedules.entry(k).path = user.path() + "/folder" + std::to_string(k);
        schedules.entry(k).active = true;
    }
    ASSERT_TRUE(schedules.save());
    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Schedule);
    auto* schedule = static_cast<ScheduleScreenWidget*>(window.screenWidget(screen::Schedule));
    ASSERT_EQ(schedule->list()->topLevelItemCount(), 8);

    // A click on the status column switches the entry and saves it.
    emit schedule->list()->itemClicked(schedule->list()->topLevelItem(2), ScheduleScreenWidget::StatusColumn);
    // Rows follow entry order, so row 2 is entry FirstScanEntry + 2.
    EXPECT_EQ(schedule->list()->topLevelItem(2)->toolTip(ScheduleScreenWidget::StatusColumn), "Deactived");
    // The change is read back from the registry, so the click has already saved it.
    EXPECT_FALSE(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry + 2].active);

    // A double click on a row's days opens its editor and switches nothing.
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Row 0, column 2 is the days cell of the first entry.
    doubleClick(schedule->list(), 0, 2);
    ASSERT_TRUE(schedule->editing());
    EXPECT_EQ(schedule->editor()->view().entry, FirstScanEntry);
    // A double click away from the status column leaves the stored state as it was.
    EXPECT_TRUE(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry].active);
    EXPECT_EQ(schedule->editor()->activateButton()->text(), "Deactivate");
    QTest::mouseClick(schedule->editor()->backButton(), Qt::LeftButton);
    // On the status column its first click switches the schedule; the editor then
    // opened shows what is stored, and the second click switches nothing behind it.
    doubleClick(schedule->list(), 1, ScheduleScreenWidget::StatusColumn);
    // The first click of the pair has switched entry FirstScanEntry + 1 off, and the editor opened
    // by the second shows that stored state.
    ASSERT_TRUE(schedule->editing());
    EXPECT_FALSE(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry + 1].active);
    EXPECT_EQ(schedule->editor()->activateButton()->text(), "Activate");
    // Activate in the editor turns the entry on again; the reload after Back sees it active.
    QTest::mouseClick(schedule->editor()->activateButton(), Qt::LeftButton);
    QTest::mouseClick(schedule->editor()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry + 1].active);

    // The number of messages shown so far, to count exactly one more.
    const int shown = ui.shownCount();
    // With all eight entries in use, New shows one message and opens no editor.
    QTest::mouseClick(schedule->newButton(), Qt::LeftButton);
    EXPECT_EQ(ui.shownCount(), shown + 1);
    EXPECT_EQ(ui.lastText(), "Max. 8 Schedules are allowed !\nPlease modify or delete an existing schedule.");
    EXPECT_FALSE(schedule->editing());

    // Edit opens the first ticked row; Delete empties every ticked row's entry.
    schedule->list()->topLevelItem(3)->setCheckState(0, Qt::Checked);
    // Rows 3 and 5 are ticked, with row 4 between them left alone.
    schedule->list()->topLevelItem(5)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(schedule->editButton(), Qt::LeftButton);
    ASSERT_TRUE(schedule->editing());
    // The first ticked row, row 3, maps to entry FirstScanEntry + 3.
    EXPECT_EQ(schedule->editor()->view().entry, FirstScanEntry + 3);
    QTest::mouseClick(schedule->editor()->backButton(), Qt::LeftButton);
    schedule->list()->topLevelItem(3)->setCheckState(0, Qt::Checked);
    schedule->list()->topLevelItem(5)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(schedule->deleteButton(), Qt::LeftButton);
    // Eight rows minus the two deleted leaves six.
    EXPECT_EQ(schedule->list()->topLevelItemCount(), 6);
    ScheduleTable table = vz::schedule::loadScheduleTable(*registry);
    // A deleted entry is emptied, so its path is blank; entry FirstScanEntry + 4 between them
    // keeps its folder.
    EXPECT_TRUE(table[FirstScanEntry + 3].path.empty());
    EXPECT_TRUE(table[FirstScanEntry + 5].path.empty());
    EXPECT_FALSE(table[FirstScanEntry + 4].path.empty());

    // Select All ticks every remaining row, so Delete empties all six.
    QTest::mouseClick(schedule->selectAllButton(), Qt::LeftButton);
    QTest::mouseClick(schedule->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(schedule->list()->topLevelItemCount(), 0);
}

} // namespace vz::app

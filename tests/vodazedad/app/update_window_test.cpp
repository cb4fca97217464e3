// The signature update's progress window, the guard control of the windowed program,
// and the update run by the built program for "-sigupdate" and for a second start.
#include "tests/vodazedad/app/window_fixture.h"

#include "common/environment.h"
#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/schedule/last_update.h"
#include "common/settings/settings_names.h"
#include "platform/autostart/xdg_autostart.h"
#include "platform/instance/shared_instance_section.h"
#include "platform/window/unix_window_channel.h"
#include "tests/support/definitions_publisher.h"
#include "tests/support/definitions_publisher.h"
#include "tests/support/local_http_server.h"
#include "tests/vodazedad/app/windowed_program.h"
#include "vodazedad/app/instance_window.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_screen.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/preferences_screen.h"
#include "vodazedad/app/update_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <set>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingServiceManager;
using test_support::WindowFixture;

// Holds the default skin loaded from the installation folder and the progress that windows read
// through snapshot().
class UpdateWindowTest : public WindowFixture {
protected:
    SkinSet skin = SkinSet::load(appDir(), "Default");
    // The test writes this progress as an update run would; each window only reads snapshots of
    // it.
    update::FollowedUpdateProgress progress;
};

TEST_F(UpdateWindowTest, FollowsTheStagesAndDownloadsAndClosesItselfWhenAsked)
{
    // The window reads the progress only through this callback, polling it every PollMilliseconds.
    UpdateWindow window(skin, [this] { return progress.snapshot(); }, false);
    // Counts how often the window reports that it closed itself.
    QSignalSpy closed(&window, &UpdateWindow::closedItself);
    progress.open();
    progress.showStage(1, "(1/5) Checking for updates...");
    // The corner is set before showing here; the later window does it the other way round.
    window.placeAtCorner();
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose)) << "a notification never ends the program by itself";
    EXPECT_EQ(window.parent(), nullptr) << "a window of its own";
    // The bottom right of the work area, 3 pixels from the right and 10 from the bottom.
    QRect area = window.screen()->availableGeometry();
    // The right edge sits RightMargin pixels inside the work area and the bottom edge BottomMargin
    // pixels inside it.
    EXPECT_EQ(window.geometry().right(), area.right() - UpdateWindow::RightMargin);
    EXPECT_EQ(window.geometry().bottom(), area.bottom() - UpdateWindow::BottomMargin);

    // Each step is an action on the progress, followed by the stage text, bar position and number
    // of download rows the window must show after it has polled.
    struct Step {
        std::function<void()> act;
        int position;
        const char* text;
        int downloads;
    };
    // The fourth step completes ANTIVIR.VDF (4096 of 4096) and starts a second file of unknown
    // length, so there are two downloads while the stage stays 3.
    const Step steps[] = {
        { [] {}, 1, "(1/5) Checking for updates...", 0 },
        { [&] { progress.showStage(2, "(2/5) Creating backup..."); }, 2, "(2/5) Creating backup...", 0 },
        { [&] {
             progress.showStage(3, "(3/5) Downloading updates");
             progress.showDownload("ANTIVIR.VDF", 1024, 4096);
         },
            3, "(3/5) Downloading updates", 1 },
        { [&] {
             progress.showDownload("ANTIVIR.VDF", 4096, 4096);
             progress.showDownload("AVEWIN32.DLL", 10, std::nullopt);
         },
            3, "(3/5) Downloading updates", 2 },
        { [&] { progress.showStage(4, "(4/5) Installing updates..."); }, 4, "(4/5) Installing updates...", 2 },
        { [&] { progress.showStage(5, "(5/5) Finishing..."); }, 5, "(5/5) Finishing...", 2 },
    };
    for (const Step& step : steps) {
        step.act();
        // Two poll periods make sure at least one poll has run after the action.
        QTest::qWait(UpdateWindow::PollMilliseconds * 2);
        EXPECT_EQ(window.stageText().toStdString(), step.text);
        EXPECT_EQ(window.stagePosition(), step.position);
        EXPECT_EQ(window.downloadCount(), step.downloads);
    }
    // Each download has its bar and its amount.
    auto bars = window.findChildren<QProgressBar*>();
    // One bar for the stage plus one for each of the two downloads.
    ASSERT_EQ(bars.size(), 3);
    EXPECT_EQ(bars[1]->accessibleName(), "ANTIVIR.VDF");
    // The finished file's bar stands at its maximum.
    EXPECT_EQ(bars[1]->value(), bars[1]->maximum());
    EXPECT_EQ(bars[2]->maximum(), 0) << "a length not announced shows the busy bar";
    // Still in its corner after it grew.
    EXPECT_EQ(window.geometry().bottom(), area.bottom() - UpdateWindow::BottomMargin);
    for (QProgressBar* bar : bars)
        EXPECT_TRUE(bar->isVisible()) << bar->accessibleName().toStdString();
    {
        // A window opened while files download shows them at once.
        UpdateWindow late(skin, [this] { return progress.snapshot(); }, false);
        // This window is shown before it is placed, the reverse of the first, and it still ends up
        // in the corner.
        late.show();
        late.placeAtCorner();
        // The download bars are built from the first snapshot the window reads.
        auto lateBars = late.findChildren<QProgressBar*>();
        ASSERT_EQ(lateBars.size(), 3);
        for (QProgressBar* bar : lateBars)
            EXPECT_TRUE(bar->isVisible()) << bar->accessibleName().toStdString();
        EXPECT_EQ(late.geometry().bottom(), area.bottom() - UpdateWindow::BottomMargin);
    }

    // The end: the window stays until the delay the update asked for has passed.
    progress.closeAfter(300ms);
    QTest::qWait(UpdateWindow::PollMilliseconds * 2);
    EXPECT_TRUE(window.closing());
    EXPECT_TRUE(window.isVisible());
    // Waits up to two seconds for the self close, well past the 300 ms asked for.
    EXPECT_TRUE(closed.wait(2000));
    EXPECT_FALSE(window.isVisible());
}

// A failed update says why in the user's words, keeps the technical detail beside it,
// shows every line of both, and stays until the user closes it.
TEST_F(UpdateWindowTest, AFailureStaysWithTheUsersWordsUntilClosed)
{
    UpdateWindow window(skin, [this] { return progress.snapshot(); }, false);
    QSignalSpy closed(&window, &UpdateWindow::closedItself);
    progress.open();
    progress.showStage(3, "(3/5) Downloading updates");
    window.placeAtCorner();
    window.show();
    // The stage bar's palette before the failure, kept to compare its colour afterwards.
    const QPalette before = window.findChildren<QProgressBar*>().at(0)->palette();
    // During a running update there is no close button.
    EXPECT_FALSE(window.closeButton()->isVisible());

    // A long detail forces the wrapped labels over several lines.
    const std::string detail = "the download of ANTIVIR.VDF failed: https://updates.example.org/vodazedad/ANTIVIR.VDF: "
                               "the server answered 404 after a redirect from a mirror that was not reachable either";
    progress.showReason(detail);
    progress.showFailure(update::UpdateFailure::DownloadFailed);
    progress.showStage(5, "(5/5) Error during download of updates...");
    // A close delay is asked for as in a run that worked; the checks below show that a failure
    // does not close.
    progress.closeAfter(50ms);
    QTest::qWait(UpdateWindow::PollMilliseconds * 2);

    EXPECT_TRUE(window.showsFailure());
    // The failure kind is shown in the user's words, not as the technical reason.
    EXPECT_EQ(window.failureText().toStdString(),
        "The update could not be downloaded. Check the internet connection and try again later.");
    // The technical reason is shown with a "Details: " prefix.
    EXPECT_EQ(window.detailText().toStdString(), "Details: " + detail);
    QProgressBar* stageBar = window.findChildren<QProgressBar*>().at(0);
    EXPECT_NE(stageBar->palette().color(QPalette::Highlight), before.color(QPalette::Highlight))
        << "the bar is no longer the colour of a run that worked";
    // Every line shows: no label is cut off at the window's fixed width, neither in
    // the window that saw the failure come nor in one opened after it (as a second
    // start's window is).
    UpdateWindow late(skin, [this] { return progress.snapshot(); }, false);
    late.placeAtCorner();
    late.show();
    QRect area = window.screen()->availableGeometry();
    // Each visible wrapping label must lie inside the window and be at least as tall as its text
    // needs at its width, so no line is cut off.
    for (UpdateWindow* w : { &window, &late }) {
        for (QLabel* label : w->findChildren<QLabel*>()) {
            // Labels that do not wrap are skipped; only wrapping ones can lose lines at the fixed
            // width.
            if (!label->isVisible() || !label->wordWrap())
                continue;
            EXPECT_TRUE(w->rect().contains(label->geometry())) << label->text().toStdString();
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        EXPECT_EQ(w->geometry().bottom(), area.bottom() - UpdateWindow::BottomMargin);
    }
    // The second window is closed before the wait so that only the first one is checked.
    late.close();

    // Long after the delay a run that worked would close after, it is still there.
    QTest::qWait(500);
    // 500 ms is ten times the 50 ms delay asked for.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closed.count(), 0);
    ASSERT_TRUE(window.closeButton()->isVisible());
    // The close button is the one way out of a failure, and it reports the close exactly once.
    QTest::mouseClick(window.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window.isVisible());
}

// Each kind of failure has words of its own in both shipped languages.
TEST(UpdateFailureText, EveryKindSaysSomethingOfItsOwn)
{
    using update::UpdateFailure;
    // Ten kinds of failure, each checked against all the others for a text of its own.
    const UpdateFailure kinds[] = { UpdateFailure::NoLocation, UpdateFailure::NotAllowed, UpdateFailure::LocationUnusable,
        UpdateFailure::CompileFailed, UpdateFailure::DownloadFailed, UpdateFailure::ServerRefused, UpdateFailure::NotTrusted, UpdateFailure::NotStored,
        UpdateFailure::DefinitionsRefused, UpdateFailure::NotInstalled };
    // The German catalog is loaded from the built installation folder.
    auto german = LanguageManager::start(vz::test::builtAppDir(), "de-de", WindowedProgramLanguageSlots);
    ASSERT_GE(german->currentIndex(), 0);
    for (const bool inGerman : { false, true }) {
        // nullptr leaves the compiled English texts; the second pass installs the German catalog.
        installTextSource(inGerman ? german : nullptr);
        std::set<std::string> seen;
        for (UpdateFailure kind : kinds) {
            const std::string text = update::updateFailureText(kind);
            // set::insert returns false in second for a text already seen, which fails the check.
            EXPECT_TRUE(seen.insert(text).second) << text;
            EXPECT_EQ(text.find("the update list"), std::string::npos) << text;
        }
        if (inGerman) {
            // rfind with start position 0 is a prefix check.
            EXPECT_EQ(update::updateFailureText(UpdateFailure::DownloadFailed).rfind("Die Aktualisierung konnte nicht heruntergeladen", 0), 0u);
        }
    }
    // The default texts are restored so later tests are not affected.
    installTextSource(nullptr);
}

TEST(DownloadAmountText, SaysWhatCameAndOfHowMuch)
{
    // With nothing received and no total known, only the amount received is shown.
    EXPECT_EQ(downloadAmountText(0, std::nullopt).toStdString(), "0 bytes");
    // The unit's spelling is the locale's.
    EXPECT_TRUE(QRegularExpression("^1\\.5 [kK]B / 4\\.0 [kK]B$").match(downloadAmountText(1536, 4096)).hasMatch())
        << downloadAmountText(1536, 4096).toStdString();
}

class GuardControlWindowTest : public WindowFixture {};

TEST_F(GuardControlWindowTest, EveryScreenShownMakesSureOfTheGuardServiceWhenAllowed)
{
    // Each case gives the service rights, the state the recording manager reports, and the manager
    // calls expected each time a screen is shown.
    struct Case {
        ServiceRights rights;
        ServiceState state;
        std::vector<std::string> perSwitch;
    };
    // With Manage rights a running service is only queried, a stopped one is queried, started and
    // queried again, and without rights nothing is called.
    const Case cases[] = {
        { ServiceRights::Manage, ServiceState::Running, { "query zuZozuz" } },
        { ServiceRights::Manage, ServiceState::Stopped, { "query zuZozuz", "start zuZozuz", "query zuZozuz" } },
        { ServiceRights::None, ServiceState::Stopped, {} },
    };
    for (const Case& c : cases) {
        RecordingServiceManager manager;
        manager.state = c.state;
        // The last argument replaces waiting with a function that returns at once, so a start does
        // not delay the test.
        GuardControl control(settings, windows, manager, c.rights, appDir(), {}, [](std::chrono::milliseconds) {});
        services.guard = &control;
        MainWindow window(services, quarantineFiles);
        // Opening the main window already makes one round of checks.
        EXPECT_EQ(manager.calls, c.perSwitch) << "when the main window opens";
        manager.calls.clear();
        // The state is set again so that the change of screen starts from the same service state
        // as the window's opening.
        manager.state = c.state;
        window.switchScreen(screen::Logs);
        EXPECT_EQ(manager.calls, c.perSwitch) << "at a change of screen";
        // The fixture's guard is put back before this control goes out of scope, so services never
        // refer to a destroyed control.
        services.guard = &guard;
    }
}

TEST_F(GuardControlWindowTest, TheTraysNoticesRepaintTheMainScreen)
{
    MainWindow window(services, quarantineFiles);
    // The endpoint's title is the address to which notices are posted.
    auto endpoint = InstanceWindow::open();
    ASSERT_TRUE(endpoint);
    const std::string title = (*endpoint)->title();
    window.attachInstanceWindow(std::move(*endpoint));
    window.show();
    auto* screen = window.screenWidget(screen::Main);
    // Reads the text of the box-th link button on the main screen: box 0 is the guard, box 1 the
    // updates.
    auto state = [&](int box) { return screen->findChildren<LinkButton*>().at(box)->text().toStdString(); };
    // The main screen fills in its states after it opens, so the first read waits up to five
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(0) == "Active"; }, 5000)) << state(0);
    ASSERT_EQ(state(1), "Active");

    // The guard service writes the values and posts its notices to this window's endpoint.
    platform::UnixWindowChannel channel;
    struct Case {
        const char* key;
        std::uint32_t notice;
        int box;
        const char* word;
    };
    for (const Case& c : { Case { "GuardActive", main_command::GuardSwitchedInTray, 0, "Deactived" },
             Case { "flags1", main_command::UpdatesSwitchedInTray, 1, "Deactived" } }) {
        if (std::string(c.key) == "GuardActive") {
            // Writes what the guard service would store after the tray switched it off, in the
            // settings and in the guard status word.
            ASSERT_TRUE(settings.WriteGuardActive("0"));
            windows.setGuard(GuardStatusWord { false, true, true, 2 });
        }
        else {
            // The tray switches the update entry the service runs by.
            auto scheduler = services.registry.createKey(Hive::LocalMachine, settings::SchedulerKey);
            ASSERT_TRUE(scheduler.ok());
            ASSERT_TRUE((*scheduler)->set("flags1", RegValue::string("0100000000512")).ok());
        }
        // The window does not watch these values; its text changes only after the notice.
        EXPECT_NE(state(c.box), c.word) << "nothing is read until the notice comes";
        // The notice is posted to the window's endpoint by its title.
        ASSERT_TRUE(channel.postCommand(title, c.notice));
        EXPECT_TRUE(QTest::qWaitFor([&] { return state(c.box) == c.word; }, 5000)) << c.notice;
    }
}

TEST_F(GuardControlWindowTest, TheAutostartBoxWritesAndRemovesTheEntry)
{
    // A temporary configuration folder stands in for the machine's, so the autostart entry is
    // written beneath it.
    vz::test::TempDir config;
    ::setenv("XDG_CONFIG_DIRS", config.path().c_str(), 1);
    // machineFolder follows XDG_CONFIG_DIRS, which here gives config/autostart, the folder the
    // entry path below uses.
    platform::XdgAutostart entries(platform::XdgAutostart::machineFolder());
    services.autostart = &entries;
    bool effects = false;
    PreferencesPage page(settings, mail, intervals, clock, effects);
    page.create();
    // The screen is built over a page created just before it.
    PreferencesScreen screen(services, page);
    QCheckBox* box = screen.autostartBox();
    ASSERT_FALSE(box->isHidden());
    ASSERT_FALSE(box->isChecked());
    // The entry file the checks expect to be written and removed.
    const std::string entry = config.path() + "/autostart/Morvick.desktop";

    // A tick writes the entry, whose Exec line quotes the program path and "-h", and sets AutoLoad
    // to 1.
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_NE(vz::test::readAll(entry).find("Exec=\"" + appDir() + "vodazedad\" \"-h\""), std::string::npos)
        << vz::test::readAll(entry);
    // The default of 0 makes a missing AutoLoad fail the check.
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::AutoLoad, 0), 1);

    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(files::exists(entry));
    // Here the default is 1 for the same reason: only a stored 0 passes.
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::AutoLoad, 1), 0);

    // A folder that cannot be written: the box does not claim what is not so, and says why.
    std::string blocker = config.write("file", "x");
    platform::XdgAutostart unwritable(blocker + "/autostart");
    services.autostart = &unwritable;
    const int shown = ui.shownCount();
    // The failed tick leaves the box unticked, AutoLoad at 0, and shows exactly one message.
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::AutoLoad, 1), 0);
    EXPECT_EQ(ui.shownCount(), shown + 1);
    // The service's pointer is cleared before the local autostart objects go out of scope.
    services.autostart = nullptr;
    ::unsetenv("XDG_CONFIG_DIRS");
}

using test_support::waitUntil;
using test_support::WindowedProgram;

// An installation folder of the test's own with copies of the built engine files, a
// local web server as the update location, and the definitions program of the build.
class ProgramUpdateTest : public ::testing::Test {
protected:
    // Builds an installation that the launched programs use, with its own registry, update
    // location and service folder.
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // As root the program keeps the guard service running: here in a folder of ours.
        ::setenv(environment::ServicesDirVariable, services.path().c_str(), 1);
        // appDir keeps a trailing slash, because file names are appended to it directly.
        appDir = app.path() + "/";
        // The engine files are copied so that an update replaces these copies and not the build's.
        for (const char* name : { "SAVAPI.DLL", "AVEWIN32.DLL", "ANTIVIR.VDF" })
            ASSERT_TRUE(files::copyFile(vz::test::builtAppDir() + name, appDir + name, files::Overwrite::Yes).ok()) << name;
        // Skins and translations are only read, so links to the build's folders are enough.
        for (const char* name : { "Skins", "Translation" })
            ASSERT_EQ(::symlink((vz::test::builtAppDir() + name).c_str(), app.file(name).c_str()), 0) << name;
        // The folders the update and the records use.
        for (const char* name : { "Backup", "Update", "Reports", "Quarantine" })
            app.mkdir(name);
        registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        SettingsStore settings(*registry, ui, "test");
        // The installation folder is recorded, and the same folder is read back.
        ASSERT_EQ(settings.ReadAppDir(appDir), appDir);
        // The update location is the local server's base address.
        ASSERT_TRUE(settings.profile().writeString(settings::Settings, settings::SigPath, server.baseUrl() + "/").ok());
        // An old last update makes an update due; this date reads back as "200101010000", the
        // value the test compares against.
        ASSERT_TRUE(schedule::writeLastUpdate(*registry, LocalDateTime { 2001, 1, 1, 0, 0, 0, 1 }).ok());
        // The shipped definitions, kept to check the backup later.
        original = vz::test::readAll(appDir + "ANTIVIR.VDF");
        // The installation is set to trust what the publisher signs.
        publisher.trustIn(appDir);
    }

    // Definitions of their own with another date, published with their signed list.
    std::string publish(const char* date)
    {
        // Definitions compiled with the given date, so each run's content differs from the others.
        std::string vdf = vz::test::compileDefinitions(date, 10);
        publisher.publish(server, vdf);
        return vdf;
    }

    // The last update as the 12-character string stored in the registry.
    std::string lastUpdate() { return schedule::readLastUpdate(*registry); }

    // Each temporary folder is removed when the fixture ends.
    vz::test::TempDir app, scratch, services;
    std::string appDir;
    vz::test::LocalHttpServer server;
    vz::test::DefinitionsPublisher publisher;
    vz::test::RecordingUserInterface ui;
    std::unique_ptr<Registry> registry;
    std::string original;
};

TEST_F(ProgramUpdateTest, SigupdateInstallsAndQuitsAndASecondStartHandsTheUpdateOver)
{
    // The published definitions differ from the shipped ones, so an install can be seen.
    const std::string first = publish("2030-01-02");
    ASSERT_NE(first, original);
    {
        // The process belongs to this scope and ends with it.
        WindowedProgram update({ "-sigupdate" });
        ASSERT_GT(update.pid(), 0);
        // It ends by itself once the progress window has closed.
        EXPECT_EQ(update.waitExit(120s), 0);
    }
    // The new definitions are installed, the old ones are backed up and the downloaded copy is
    // kept in Update.
    EXPECT_EQ(vz::test::readAll(appDir + "ANTIVIR.VDF"), first);
    EXPECT_EQ(vz::test::readAll(appDir + "Backup/ANTIVIR.VDF"), original);
    EXPECT_EQ(vz::test::readAll(appDir + "Update/ANTIVIR.VDF"), first);
    // The last update has changed from the old date and keeps its 12-character form.
    EXPECT_NE(lastUpdate(), "200101010000");
    EXPECT_EQ(lastUpdate().size(), 12u);

    // A running window gets command 6021 from a second start and updates; it stays open.
    ASSERT_TRUE(schedule::writeLastUpdate(*registry, LocalDateTime { 2001, 1, 1, 0, 0, 0, 1 }).ok());
    // The shared section holds the running window's handle, which is nonzero once it has shown.
    auto section = platform::SharedInstanceSection::openInFolder(environment::runtimeFolder());
    ASSERT_TRUE(section);
    // A start with no arguments opens the window that the second start hands the update over to.
    WindowedProgram running({});
    ASSERT_TRUE(waitUntil([&] { return (*section)->windowHandle() != 0; }, 90s)) << "the window never showed";
    const std::string second = publish("2031-05-06");
    // The second start only hands over and ends at once with exit code 0.
    WindowedProgram handOver({ "-sigupdate" });
    EXPECT_EQ(handOver.waitExit(30s), 0);
    EXPECT_TRUE(waitUntil([&] { return vz::test::readAll(appDir + "ANTIVIR.VDF") == second; }, 90s));
    EXPECT_TRUE(waitUntil([&] { return lastUpdate() != "200101010000"; }, 30s));
    // The backup now holds the first update's definitions, which were installed when this update
    // ran.
    EXPECT_EQ(vz::test::readAll(appDir + "Backup/ANTIVIR.VDF"), first);
    std::this_thread::sleep_for(4s); // past the progress window's close
    // A wait of 0 ms that yields no value means the program is still running.
    EXPECT_FALSE(running.waitExit(0ms).has_value()) << "the window stays after an update it was sent";
}

} // namespace
} // namespace vz::app

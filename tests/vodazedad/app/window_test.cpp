/*
 * Tests the program's windows through WindowFixture's services: skin loading, the Main Screen's
 * guard and update states, the main window's commands and menus, folder and scheduled scans, and
 * the preferences controls. Each test builds a screen or window, then acts on it with Qt test
 * clicks and keys or by sending commands directly. It then checks widget texts, registry and
 * settings values, the commands recorded by the fixture's RecordingChannel, and the pages handed
 * to the fixture's opener. Guard answers and scans arrive later, so tests that depend on them run
 * the event loop through waitFor instead of checking at once.
 */
#include "tests/vodazedad/app/window_fixture.h"

#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/records/scan_log.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/list_screens.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_screen.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/preferences_screen.h"
#include "vodazedad/app/scan_links_screen.h"
#include "vodazedad/app/scan_runner.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/program_links.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace vz::app {

using test_support::WindowFixture;
using test_support::sharedEngine;

namespace {

// Joins two literals into the standard antivirus test file text, which scanners report as
// infected. The folder scan test writes it into a file and expects exactly one infection.
std::string testVirus()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// Waits (running the event loop) until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms = 60'000)
{
    // QTest::qWaitFor keeps processing events while it polls, so queued guard answers and scan
    // signals are delivered. It returns false if `done` still fails when the time runs out.
    return QTest::qWaitFor(done, ms);
}

} // namespace

// Uses the fixture's temporary installation folder, whose Skins entry is a symlink to the built
// skins.
class SkinTest : public WindowFixture {};

TEST_F(SkinTest, BuiltDefaultSkinHasItsColoursPicturesAndIcons)
{
    SkinSet skin = SkinSet::load(appDir(), "Default");
    // The colours come from the built Default skin's INI file. An unknown key reads as black
    // instead of failing.
    EXPECT_EQ(skin.colour("rgbGreyText"), QColor(0x2e, 0x5f, 0x93));
    EXPECT_EQ(skin.colour("rgbActiveTabText"), QColor(255, 255, 255));
    EXPECT_EQ(skin.colour("noSuchKey"), QColor(0, 0, 0));
    for (std::string_view key : SkinPictureKeys)
        EXPECT_FALSE(skin.picture(key).isNull()) << key;
    // Every listed picture key must decode. The tab picture's size also pins which file was
    // loaded.
    EXPECT_EQ(skin.picture("Tab").size(), QSize(104, 72));
    for (std::string_view icon : SkinIconFiles)
        EXPECT_FALSE(skin.icon(icon).isNull()) << icon;
    // The choice lists every skin folder found and marks the loaded one by index. The test needs
    // at least two skins to exist.
    ASSERT_TRUE(skin.choice().current.has_value());
    EXPECT_EQ(skin.choice().skins.at(*skin.choice().current), "Default");
    EXPECT_GE(skin.choice().skins.size(), 2u);

    // The icons' 2x files are taken on a 2x display.
    SkinSet sharp = SkinSet::load(appDir(), "Default", 2.0);
    // With a device pixel ratio of 2, the icon is loaded from its 2x file and keeps that ratio.
    EXPECT_EQ(sharp.icon("guard.PNG").devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.icon("guard.PNG").width(), 32);
}

TEST_F(SkinTest, UnknownSkinFallsBackToDefaultUnmarked)
{
    // An unknown name still loads Default's folder and colours, but leaves `current` unset. That
    // way no menu entry claims to be the unknown skin.
    SkinSet skin = SkinSet::load(appDir(), "NoSuchSkin");
    EXPECT_FALSE(skin.choice().current.has_value());
    EXPECT_EQ(skin.choice().folder, appDir() + "Skins/Default/");
    EXPECT_EQ(skin.colour("rgbGreyText"), QColor(0x2e, 0x5f, 0x93));
}

// Builds a skin in a separate folder whose file names and contents disagree. This shows that
// pictures are decoded by the file's content when the name's hint fails.
TEST_F(SkinTest, PicturesDecodeByHintThenByContent)
{
    vz::test::TempDir other;
    std::string folder = other.mkdir("Skins/Odd") + "/";
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString(folder + "logo.png"), "JPG")); // a JPEG under a PNG name
    ASSERT_TRUE(img.save(QString::fromStdString(folder + "Back.JPG"), "JPG"));
    ASSERT_TRUE(img.save(QString::fromStdString(folder + "tab.jpg"), "PNG")); // a PNG under a JPEG name
    // Header names a file that does not exist, and splash is not listed at all. Both must come
    // back as null pictures. The two colour values differ only in letter case, and each parses to
    // red 255, green 128, blue 0.
    other.write("Skins/Odd/Skins.INI", "[Default]\r\nLogo=logo.png\r\nBkg=Back.JPG\r\nTab=tab.jpg\r\nheader=missing.png\r\n"
                                       "rgbGreyText=FF8000\r\nrgbAboutText=ff8000\r\n");
    other.write("Skins/Odd/notapicture.PNG", "plain text");
    SkinSet skin = SkinSet::load(other.path() + "/", "Odd");
    EXPECT_EQ(skin.picture("Logo").size(), QSize(20, 10));
    EXPECT_EQ(skin.picture("Bkg").size(), QSize(20, 10));
    EXPECT_EQ(skin.picture("Tab").size(), QSize(20, 10));
    EXPECT_TRUE(skin.picture("header").isNull());
    EXPECT_TRUE(skin.picture("splash").isNull());
    EXPECT_EQ(skin.colour("rgbGreyText"), QColor(255, 128, 0));
    EXPECT_EQ(skin.colour("rgbAboutText"), QColor(255, 128, 0));
    // A text file with a PNG hint decodes to nothing. Once the hinted format fails, no
    // content-based reading rescues it.
    EXPECT_TRUE(decodePicture(QString::fromStdString(folder + "notapicture.PNG"), PictureFormat::Png).isNull());
}

class MainScreenTest : public WindowFixture {
protected:
    // The state words of the guard (0) and the automatic updates (1), and their explanations.
    static QString word(MainScreen& screen, int box) { return screen.findChildren<LinkButton*>().at(box)->text(); }
    static bool says(MainScreen& screen, const QString& part)
    {
        // Only labels visible within the screen count, so hidden explanations never satisfy a
        // check.
        for (auto* label : screen.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&screen) && label->text().contains(part))
                return true;
        }
        return false;
    }
    void writeMachine(std::string_view name, const std::string& value) { write(settings::MachineKey, name, value); }
    // The schedule table the guard service runs by ("flags1": the update entry).
    void writeScheduler(std::string_view name, const std::string& value) { write(settings::SchedulerKey, name, value); }
    void write(std::string_view keyPath, std::string_view name, const std::string& value)
    {
        // Writes straight into the machine hive of the fixture's temporary registry, where the
        // screen reads on its next refresh.
        auto key = registry->createKey(Hive::LocalMachine, keyPath);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(name, RegValue::string(value)));
    }
};

TEST_F(MainScreenTest, TheGuardIsActiveOnlyWhileTheServiceSaysItProtects)
{
    MainScreen screen(services);
    // Before the screen is shown, no status request has been answered, so the box shows the
    // neutral "Checking..." text.
    EXPECT_EQ(word(screen, 0), "Checking...") << "nothing is claimed before the service answers";
    screen.show();
    // The fixture's channel starts with an answer whose guard, daemon and engine flags are all
    // set. That answer turns the word into "Active".
    ASSERT_TRUE(waitFor([&] { return word(screen, 0) == "Active"; }, 5000)) << word(screen, 0).toStdString();
    // The test definitions find nothing real: no claim of protection.
    EXPECT_TRUE(says(screen, "VirusGuard is activated"));
    EXPECT_FALSE(says(screen, "now automatically protected"));

    // The GuardActive value alone claims nothing: the service's answer decides.
    ASSERT_TRUE(settings.WriteGuardActive("1"));
    struct Case {
        const char* what;
        std::optional<GuardStatusWord> answer;
        const char* word;
        const char* saying;
    };
    const Case cases[] = {
        { "no service", std::nullopt, "Not protected", "guard service is not running" },
        { "switched off in the service", GuardStatusWord { false, true, true, 2 }, "Deactived", "VirusGuard is deactivated" },
        { "no daemon", GuardStatusWord { true, false, true, 0 }, "Not protected", "interception daemon is not linked" },
        { "no engine", GuardStatusWord { true, true, false, 2 }, "Not protected", "no scan engine loaded" },
        { "no file system", GuardStatusWord { true, true, true, 0 }, "Not protected", "not watching any file system" },
        // The guard works, but these definitions hold the test signatures only: the box
        // keeps "Active" and claims no protection; the whole state says why.
        { "protecting again, with test signatures only", GuardStatusWord { true, true, true, 1 }, "Active",
            "not fully protected: Only the built-in test signatures" },
    };
    // Each case swaps the channel's answer and forces a new request. In every case, including the
    // last one whose word stays "Active", the overall level must be NotProtected.
    for (const Case& c : cases) {
        windows.setGuard(c.answer);
        screen.refresh();
        EXPECT_TRUE(waitFor([&] { return word(screen, 0) == c.word && says(screen, c.saying); }, 5000))
            << c.what << ": " << word(screen, 0).toStdString();
        EXPECT_FALSE(says(screen, "now automatically protected")) << c.what;
        EXPECT_EQ(screen.protection().level, Protection::NotProtected) << c.what;
        // The header's shield says it too (drawn red, named for the reader).
        bool headerSays = false;
        // Searches all labels for an accessible name with the Not protected prefix, so the red
        // shield is also announced to screen readers.
        for (const QLabel* label : screen.findChildren<QLabel*>())
            headerSays = headerSays || label->accessibleName().startsWith("VodaZedad: Not protected: ");
        EXPECT_TRUE(headerSays) << c.what;
    }

    // Asked again every 5 s while shown, and not while hidden.
    auto* timer = screen.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), MainScreen::AskIntervalMs);
    EXPECT_TRUE(timer->isActive());
    // Shortening the live timer lets the test see a vanished service within its wait. It also
    // makes any request from a hidden screen show up within 100 ms.
    timer->setInterval(20);
    windows.setGuard(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return word(screen, 0) == "Not protected"; }, 5000)) << "the service went away unseen";
    screen.hide();
    EXPECT_FALSE(timer->isActive());
    // The ask counter is read under the channel's mutex, because requests may come from the Main
    // Screen's own thread.
    const int asked = windows.statusAsks();
    QTest::qWait(100);
    EXPECT_EQ(windows.statusAsks(), asked) << "a hidden screen asked";
}

TEST_F(MainScreenTest, GuardSwitchWritesTheValueAndTellsTheService)
{
    MainScreen screen(services);
    screen.show();
    auto* guardLink = screen.findChildren<LinkButton*>().at(0);
    ASSERT_TRUE(waitFor([&] { return guardLink->text() == "Active"; }, 5000));

    struct Step {
        const char* value;
        std::uint32_t command;
        const char* word;
    };
    // Each click flips the stored switch and sends exactly one command. The channel flips its own
    // guardOn on GuardOn or GuardOff, so the next status request reports the new state.
    for (const Step& step : { Step { "0", 2, "Deactived" }, Step { "1", 1, "Active" } }) {
        windows.sent.clear();
        QTest::mouseClick(guardLink, Qt::LeftButton);
        EXPECT_EQ(settings.ReadGuardActive(), step.value);
        ASSERT_EQ(windows.sent.size(), 1u);
        EXPECT_EQ(windows.sent[0].title, "qelavsrvw");
        EXPECT_EQ(windows.sent[0].code, step.command);
        // The service's answer from after the switch is shown, never the one before it.
        EXPECT_NE(guardLink->text().toStdString(), step.word == std::string("Active") ? "Deactived" : "Active");
        EXPECT_TRUE(waitFor([&] { return guardLink->text() == step.word; }, 5000)) << guardLink->text().toStdString();
    }
    // The keyboard reaches it too.
    guardLink->setFocus();
    // Space on the focused link works like a click and turns the switch back off.
    QTest::keyClick(guardLink, Qt::Key_Space);
    EXPECT_EQ(settings.ReadGuardActive(), "0");
}

TEST_F(MainScreenTest, AutomaticUpdatesAreActiveOnlyWhenTheyCanWork)
{
    MainScreen screen(services);
    screen.show();
    // The fixture set the signature path to an existing Updates folder, so updates start out able
    // to work.
    ASSERT_EQ(word(screen, 1), "Active") << "on, from a folder that is there";
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* word;
        const char* saying;
    };
    // Each case changes one input and keeps the earlier changes. The order matters: the failed run
    // stays recorded until the last case writes a successful outcome.
    const Case cases[] = {
        { "a folder that is not there", [&] { writeMachine(settings::UpdateSource, app.file("nowhere")); }, "Not working",
            "does not exist" },
        { "a web address", [&] { writeMachine(settings::UpdateSource, "https://updates.example.org/vz"); }, "Active", "are activated" },
        { "the last run failed",
            [&] { ASSERT_TRUE(schedule::writeUpdateOutcome(*registry, clock.now(), true, "the server answered 404")); }, "Not working",
            "The server answered 404" },
        { "switched off", [&] { writeScheduler("flags1", "0100000000512"); }, "Deactived", "are deactivated" },
        { "on, and the next run worked",
            [&] {
                writeScheduler("flags1", "1100000000512");
                ASSERT_TRUE(schedule::writeUpdateOutcome(*registry, clock.now(), false, ""));
            },
            "Active", "are activated" },
    };
    for (const Case& c : cases) {
        // Refresh reads the registry again at once. No wait is needed because this state does not
        // depend on the service's answer.
        c.change();
        screen.refresh();
        EXPECT_EQ(word(screen, 1), c.word) << c.what;
        EXPECT_TRUE(says(screen, c.saying)) << c.what;
    }
}

TEST_F(MainScreenTest, ShowsTheEngineFiguresAndWhatIsWrongWithThem)
{
    MainScreen screen(services);
    screen.resize(900, 600);
    screen.show();
    const auto& info = sharedEngine().infoRecord();
    // The engine loaded from the build holds only the test signatures, so the count equals
    // engine::TestSignatureCount.
    ASSERT_EQ(info.knownViruses, engine::TestSignatureCount) << "the build's own definitions";
    // The definitions date is shown as two-digit day, two-digit month and four-digit year, joined
    // by dots. It is expected on the line after the count and before the origin text.
    const QString date = QString::asprintf("%02d.%02d.%04d", info.definitionsDay, info.definitionsMonth, int(info.definitionsYear));
    EXPECT_TRUE(says(screen, QString::number(info.knownViruses) + "\n" + date + "\nThe package's definitions"));
    EXPECT_TRUE(says(screen, "Only the built-in test signatures are installed"));
    EXPECT_FALSE(says(screen, "The last update failed"));

    ASSERT_TRUE(schedule::writeDefinitionsOrigin(*registry, "https://example.org/vz", ""));
    ASSERT_TRUE(schedule::writeUpdateOutcome(*registry, clock.now(), true, "the server answered 404"));
    screen.refresh();
    // Once an origin is recorded, its address replaces the text that names the package's own
    // definitions.
    EXPECT_TRUE(says(screen, "\nhttps://example.org/vz"));
    // An origin longer than the box gives way in its middle; the tool tip holds it whole.
    const std::string longOrigin = "https://updates.example.org/" + std::string(200, 'x') + "/vodazedad";
    ASSERT_TRUE(schedule::writeDefinitionsOrigin(*registry, longOrigin, ""));
    screen.refresh();
    bool elided = false;
    // Finds the origin label by its full tool tip. The origin's line is the third line of the
    // label text, and it must fit the label's width. An ellipsis in the middle must keep the end
    // of the address.
    for (auto* label : screen.findChildren<QLabel*>()) {
        if (label->toolTip().toStdString() == longOrigin) {
            elided = label->text().contains(QChar(0x2026)) && label->text().endsWith("/vodazedad")
                && label->fontMetrics().horizontalAdvance(label->text().section('\n', 2)) <= label->width();
        }
    }
    EXPECT_TRUE(elided);
    EXPECT_TRUE(says(screen, "The last update failed. The server answered 404")) << "the reason begins a sentence of its own";
    EXPECT_TRUE(says(screen, "Only the built-in test signatures are installed"));

    // These calls pin the version formatting for two sets of arguments. The expected strings are
    // the whole contract.
    EXPECT_EQ(engineVersionText(6, 2, 1, 3), "1.2.13");
    EXPECT_EQ(engineVersionText(5, 0, 0, 7), "5.0.7");
    // A full-scan stamp is shown as its date only, with the time dropped. An empty stamp reads
    // "Never".
    EXPECT_EQ(lastFullScanText("202612121530"), "12.12.2026");
    EXPECT_EQ(lastFullScanText(""), "Never");
}

class MainWindowTest : public WindowFixture {};

TEST_F(MainWindowTest, ScreensCarryTheirNamesAndBreadcrumbs)
{
    MainWindow window(services, quarantineFiles);
    // The program's title, then the whole protection and why not.
    EXPECT_TRUE(window.windowTitle().startsWith(QString::fromUtf8("Vantrelo VodaZedad (Version 1.11) \u2014 "))) << window.windowTitle().toStdString();
    const std::pair<int, const char*> crumbs[] = {
        { screen::Main, "Main Program Screen" }, { screen::Scan, "Scan Computer for Infections" },
        { screen::Schedule, "Schedule Automatic Scans" }, { screen::Quarantine, "Manage Quarantined Items" },
        { screen::Logs, "View Program Logs" }, { screen::Preferences, "Program Preferences" },
        { screen::Scanning, "Scanning..." }, { screen::Report, "View Report" },
    };
    // Each screen id must become current and set its own breadcrumb text. This includes Scanning
    // and Report, which have no menu entry of their own.
    for (const auto& [id, crumb] : crumbs) {
        window.switchScreen(id);
        EXPECT_EQ(window.currentScreen(), id);
        EXPECT_EQ(window.frame()->breadcrumb(), crumb);
    }
    QStringList menus;
    // The menu bar has exactly five top menus, in this order.
    for (int i = 0; i < 5; ++i)
        menus << window.menu(i)->title();
    EXPECT_EQ(menus, (QStringList { "&File", "&Scan", "&Options", "&Internet", "&Help" }));
}

TEST_F(MainWindowTest, SkinMenuWritesTheChoiceAndMarksIt)
{
    MainWindow window(services, quarantineFiles);
    const auto& skins = window.skin().choice().skins;
    auto graphite = std::find(skins.begin(), skins.end(), "Graphite");
    ASSERT_NE(graphite, skins.end());
    // Skin commands are numbered from FirstSkin by each skin's position in the choice list. The
    // command writes the name to the profile and reloads the colours at once.
    window.command(command::FirstSkin + std::uint32_t(graphite - skins.begin()));
    EXPECT_EQ(settings.profile().readString(settings::Options, settings::Skin, ""), "Graphite");
    EXPECT_EQ(window.skin().colour("rgbGreyText"), QColor(0xf0, 0xa1, 0x5c));
    QMenu* skinsMenu = nullptr;
    for (QAction* a : window.menu(2)->actions())
        if (a->menu() && a->text() == "Skins")
            skinsMenu = a->menu();
    ASSERT_NE(skinsMenu, nullptr);
    // Only the chosen skin's action is checked afterwards.
    for (QAction* a : skinsMenu->actions())
        EXPECT_EQ(a->isChecked(), a->text() == "Graphite") << a->text().toStdString();
}

TEST_F(MainWindowTest, WebLinksAndHelpOpenWithTheDesktop)
{
    MainWindow window(services, quarantineFiles);
    // Web page commands count from FirstWebPage. This one goes to the opener lambda, which records
    // the address instead of launching a browser.
    window.command(main_command::FirstWebPage + 3);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("target=support"), std::string::npos);
}

// F1 and Help > Help hand the language's page to the desktop's opener (xdg-open in the
// program); a missing page is said, and nothing is opened.
TEST_F(MainWindowTest, HelpOpensTheLanguagesPageFromF1AndTheMenu)
{
    app.write("Translation/help/en-us/index.html", "<p>help</p>");
    app.write("Translation/help/de-de/index.html", "<p>Hilfe</p>");
    auto exists = [](const std::string& p) { return files::exists(p); };
    const std::string german = appDir() + "Translation/help/de-de/index.html";
    services.languageId = "de-de";
    // helpFilePath prefers the language's own page when `exists` finds it. For fr-fr no page
    // exists, so it falls back to the en-us page.
    services.helpFile = helpFilePath(appDir(), "de-de", exists);
    ASSERT_EQ(services.helpFile, german);
    EXPECT_EQ(helpFilePath(appDir(), "fr-fr", exists), appDir() + "Translation/help/en-us/index.html");

    MainWindow window(services, quarantineFiles);
    window.show();
    window.activateWindow();
    // The key press reaches the shortcut only once the window is active on the offscreen platform.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(opened, std::vector<std::string> { german });
    QAction* help = nullptr;
    for (QAction* a : window.menu(4)->actions())
        if (a->text().startsWith("&Help"))
            help = a;
    ASSERT_NE(help, nullptr);
    help->trigger();
    EXPECT_EQ(opened, (std::vector<std::string> { german, german }));

    // The path points at a page that was never written. The menu action must show one message
    // naming the missing page and leave the opener untouched.
    services.helpFile = appDir() + "Translation/help/xx-xx/index.html";
    const int shown = ui.shownCount();
    help->trigger();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(ui.shownCount(), shown + 1);
    EXPECT_NE(ui.lastText().find("xx-xx/index.html is not installed"), std::string::npos) << ui.lastText();
}

TEST_F(MainWindowTest, FolderScanFromTheScanScreenWritesItsRecords)
{
    vz::test::TempDir data;
    data.write("clean.txt", "nothing here");
    data.write("sub/eicar.com", testVirus());
    // Action 1 moves infected files into the quarantine, which is why the test file disappears and
    // the cleaned tab stays empty.
    ASSERT_TRUE(settings.profile().writeInt(settings::Options, settings::Action, 1)); // quarantine
    services.chooseFolder = [&](const std::string& title) {
        EXPECT_EQ(title, "Please select a Directory");
        return std::optional<std::string>(data.path());
    };
    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Scan);
    auto* links = static_cast<ScanLinksScreen*>(window.screenWidget(screen::Scan));
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    // The click starts the scan at once. The window switches to the Scanning screen, reports busy,
    // and disables the File menu until scanFinished.
    QTest::mouseClick(links->link(command::LinkFolders), Qt::LeftButton);
    EXPECT_EQ(window.currentScreen(), screen::Scanning);
    EXPECT_TRUE(window.busy());
    EXPECT_FALSE(window.menu(0)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));

    EXPECT_EQ(window.currentScreen(), screen::Report);
    EXPECT_TRUE(window.menu(0)->isEnabled());
    const auto& outcome = window.runner().lastOutcome();
    // Two files are handled, one clean and one in the subfolder, and one of them is infected.
    EXPECT_EQ(outcome.filesHandled, 2);
    EXPECT_EQ(outcome.infections, 1);
    auto log = records::readScanLog(records::RecordLocation(appDir()));
    ASSERT_TRUE(log);
    ASSERT_FALSE(log->empty());
    // The newest scan log entry must point at the same report the runner produced.
    EXPECT_EQ(log->back().reportPath, outcome.reportPath);
    EXPECT_NE(window.reportScreen()->view().summary().find(data.path()), std::string::npos);
    // A file moved into the quarantine is an infection found and removed, but not cleaned.
    EXPECT_EQ(window.reportScreen()->view().records(records::ScanReportView::InfectedTab).size(), 1u);
    EXPECT_EQ(window.reportScreen()->view().records(records::ScanReportView::CleanedTab).size(), 0u);
    EXPECT_EQ(window.reportScreen()->view().statistics().values.substr(0, 6), "1\n0\n1\n");
    // An interactive scan adds one scan and one found infection to the saved statistics.
    EXPECT_EQ(settings.LoadStatistics().scanCount, 1);
    EXPECT_EQ(settings.LoadStatistics().foundCount, 1);
    EXPECT_FALSE(vz::test::readAll(data.path() + "/sub/eicar.com").size()); // moved into the quarantine
    // The guard service was told the folder before and the empty payload after.
    std::vector<std::string> folders;
    for (const auto& s : windows.sent)
        if (s.code == service_command::ScanFolder)
            folders.push_back(s.payload);
    EXPECT_EQ(folders, (std::vector<std::string> { data.path(), "" }));
}

TEST_F(MainWindowTest, ScheduledScanTakesTheCommandLinesTargets)
{
    vz::test::TempDir one, two;
    one.write("a.txt", "a");
    two.write("b.txt", "b");
    two.write("c.txt", "c");
    // The schedule marker is followed directly by the targets, separated by semicolons. The logged
    // task joins them with a semicolon and a space.
    services.commandLine = "-startschedule" + one.path() + ";" + two.path();
    MainWindow window(services, quarantineFiles);
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    window.command(main_command::StartScheduledScan);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // The count is the sum of both folders' files: one plus two.
    EXPECT_EQ(window.runner().lastOutcome().filesHandled, 3);
    // The command line is used up by the scan, so a later scheduled command does not run it again.
    EXPECT_TRUE(services.commandLine.empty());
    auto log = records::readScanLog(records::RecordLocation(appDir()));
    ASSERT_TRUE(log && !log->empty());
    EXPECT_EQ(log->back().task, one.path() + "; " + two.path());
    EXPECT_EQ(log->back().scanType(), records::ScanType::Folder);
    // A scheduled scan leaves the totals unsaved.
    EXPECT_EQ(settings.LoadStatistics().scanCount, 0);
}

TEST_F(MainWindowTest, CancelEndsTheScanAndSaysSo)
{
    vz::test::TempDir data;
    // Creates 400 files spread over 20 subfolders, so the scan still has work left when Cancel is
    // clicked.
    for (int i = 0; i < 400; ++i)
        data.write("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt", std::string(2000, 'x'));
    services.chooseFolder = [&](const std::string&) { return std::optional<std::string>(data.path()); };
    MainWindow window(services, quarantineFiles);
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    window.command(command::ScanFolders);
    ASSERT_TRUE(window.busy());
    // Cancel works at once, also in the job's first pause.
    auto* cancel = window.screenWidget(screen::Scanning)->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling still ends through scanFinished, and the outcome is marked aborted.
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 30'000));
    EXPECT_TRUE(window.runner().lastOutcome().aborted);
}

TEST_F(MainWindowTest, LanguageMenuWritesTheLanguageAndMarksItAtOnce)
{
    // Starts a real language manager on the built languages, so the menu lists ids that exist on
    // disk.
    services.language = LanguageManager::start(vz::test::builtAppDir(), "en-us", WindowedProgramLanguageSlots);
    const auto& ids = services.language->lists().ids;
    auto german = std::find(ids.begin(), ids.end(), "de-de");
    ASSERT_NE(german, ids.end());
    MainWindow window(services, quarantineFiles);
    // Language commands count from FirstLanguage by position in the ids list. The choice is
    // written to both the profile and the machine settings, and a restart message is shown.
    window.command(command::FirstLanguage + std::uint32_t(german - ids.begin()));
    EXPECT_EQ(settings.profile().readString(settings::Options, settings::OptLanguage, ""), "de-de");
    EXPECT_EQ(settings.ReadMachineLanguage(), "de-de");
    EXPECT_EQ(ui.lastText(), "Please restart the program for the changes to take effect !");
    // The Options menu's first action holds the languages submenu. Only the entry starting with
    // "German" is checked afterwards.
    QMenu* languages = window.menu(2)->actions().at(0)->menu();
    ASSERT_NE(languages, nullptr);
    for (QAction* a : languages->actions())
        EXPECT_EQ(a->isChecked(), a->text().startsWith("German")) << a->text().toStdString();
    // The texts change only at the next start.
    EXPECT_EQ(window.menu(0)->title(), "&File");
}

TEST_F(MainWindowTest, PreferencesControlsWriteAtOnce)
{
    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Preferences);
    auto* prefs = static_cast<PreferencesScreen*>(window.screenWidget(screen::Preferences));
    // Slider positions run opposite to the stored numbers. Position 0 of the level slider stores
    // 2, and position 3 of the heuristic slider stores 0.
    prefs->levelSlider()->setValue(0); // the top: Maximum Protection
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::Level, -1), 2);
    prefs->heuristicSlider()->setValue(3); // the bottom: off
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::HeuristicLevel, -1), 0);
    for (QCheckBox* box : prefs->findChildren<QCheckBox*>()) { // the macro boxes follow
        if (box->text().contains("macro")) {
            // With heuristics off, every macro checkbox must be disabled.
            EXPECT_FALSE(box->isEnabled()) << box->text().toStdString();
        }
    }
    windows.sent.clear();
    // Moving the update slider to the top stores interval 8. It sends exactly one SchedulesChanged
    // command so the service reloads its schedules.
    prefs->updateSlider()->setValue(0); // the top: once a week
    EXPECT_EQ(intervals.updateInterval(), 8);
    EXPECT_EQ(windows.codes(), (std::vector<std::uint32_t> { service_command::SchedulesChanged }));
}

TEST_F(MainWindowTest, TheUpdateLocationIsTheAdministratorsToEdit)
{
    auto machineValue = [&]() -> std::optional<std::string> {
        // Reads the machine key read-only. A missing key or a missing value both give nullopt.
        auto key = registry->openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::Read);
        auto value = key ? (*key)->query(settings::UpdateSource) : std::nullopt;
        return value ? std::optional(value->text) : std::nullopt;
    };
    // Builds a fresh window for each role, because the field's read-only state is set from
    // services.administrator when the window is built.
    for (bool administrator : { false, true }) {
        services.administrator = administrator;
        MainWindow window(services, quarantineFiles);
        window.show();
        window.switchScreen(screen::Preferences);
        auto* prefs = static_cast<PreferencesScreen*>(window.screenWidget(screen::Preferences));
        QLineEdit* field = prefs->updateSourceField();
        // Unset, the user's own location is what applies, and is shown in its place.
        EXPECT_EQ(field->text(), "");
        // With no machine value, the placeholder shows the user's Updates folder written by the
        // fixture.
        EXPECT_EQ(field->placeholderText(), QString::fromStdString(app.file("Updates")));
        EXPECT_EQ(field->isReadOnly(), !administrator);
        EXPECT_EQ(prefs->updateSourceNote()->isVisible(), !administrator);

        field->setFocus();
        QTest::keyClicks(field, "https://updates.example.org/vz ");
        // A read-only field drops the typed keys, so nothing reaches the registry. The loop moves
        // on to the administrator case.
        if (!administrator) {
            EXPECT_EQ(field->text(), "");
            EXPECT_EQ(machineValue(), std::nullopt);
            continue;
        }
        // Stored as it is typed, trimmed; the field keeps what was typed.
        EXPECT_EQ(machineValue(), "https://updates.example.org/vz");
        EXPECT_EQ(field->text(), "https://updates.example.org/vz ");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(machineValue(), std::nullopt) << "an empty text removes the value";
        // Neither storing nor removing the value shows any message.
        EXPECT_EQ(ui.shownCount(), 0);
    }
    services.administrator = false;
}

} // namespace vz::app

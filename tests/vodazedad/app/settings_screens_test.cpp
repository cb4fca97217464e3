// The Preferences page and the schedule editor driven through their widgets over a
// registry of the test's own: the next update they show, the folder list's Remove, and
// box titles that fit their boxes in every skin and shipped language.
#include "tests/vodazedad/app/window_fixture.h"

#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/schedule/schedule_table.h"
#include "common/settings/settings_names.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/preferences_screen.h"
#include "vodazedad/app/schedule_editor_screen.h"
#include "vodazedad/app/schedule_screen.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

namespace vz::app {

using test_support::WindowFixture;

class SettingsScreensTest : public WindowFixture {
protected:
    ScheduleEditorScreen* openEditor(MainWindow& window, int entry)
    {
        window.switchScreen(screen::Schedule);
        auto* schedule = static_cast<ScheduleScreenWidget*>(window.screenWidget(screen::Schedule));
        schedule->openEditor(entry);
        EXPECT_TRUE(schedule->editing());
        return schedule->editor();
    }
};

TEST_F(SettingsScreensTest, PreferencesUpdateControlsFollowTheSwitchAndShowTheNextUpdate)
{
    MainWindow window(services, quarantineFiles);
    window.switchScreen(screen::Preferences);
    auto* prefs = static_cast<PreferencesScreen*>(window.screenWidget(screen::Preferences));
    prefs->updateSlider()->setValue(3); // position 4: once a day
    ASSERT_TRUE(prefs->automaticUpdatesBox()->isChecked());

    prefs->automaticUpdatesBox()->setChecked(false);
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::AutoUpdate, -1), 0);
    EXPECT_FALSE(vz::schedule::loadScheduleTable(*registry)[UpdateEntry].active);
    EXPECT_FALSE(prefs->updateSlider()->isEnabled());
    EXPECT_FALSE(prefs->nextUpdateLabel()->isEnabled());
    EXPECT_EQ(prefs->nextUpdateLabel()->text(), "none, automatic updates are off");

    // On again: the date and time the service will update, in the locale's short form.
    prefs->automaticUpdatesBox()->setChecked(true);
    EXPECT_EQ(settings.profile().readInt(settings::Options, settings::AutoUpdate, -1), 1);
    EXPECT_TRUE(vz::schedule::loadScheduleTable(*registry)[UpdateEntry].active);
    EXPECT_TRUE(prefs->nextUpdateLabel()->isEnabled());
    const QString shown = prefs->nextUpdateLabel()->text();
    const QDate today = QDate::currentDate();
    // Never updated: due at the service's next check, today (or just after midnight).
    EXPECT_TRUE(shown.startsWith(QLocale().toString(today, QLocale::ShortFormat) + " ")
        || shown.startsWith(QLocale().toString(today.addDays(1), QLocale::ShortFormat) + " "))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QRegularExpression(R"(\d:\d\d:\d\d)"))) << "no seconds: " << shown.toStdString();

    prefs->updateSlider()->setValue(8); // position 9: never
    EXPECT_FALSE(prefs->nextUpdateLabel()->isEnabled());

    // Switched elsewhere (the Main Screen, the tray): the page shows it when entered.
    window.switchScreen(screen::Main);
    switchAutomaticUpdates(settings.profile(), intervals); // off
    window.switchScreen(screen::Preferences);
    EXPECT_FALSE(prefs->automaticUpdatesBox()->isChecked());
    switchAutomaticUpdates(settings.profile(), intervals); // on again, "never" becomes once a day
    window.switchScreen(screen::Preferences);
    EXPECT_TRUE(prefs->automaticUpdatesBox()->isChecked());
    EXPECT_EQ(prefs->updateSlider()->value(), 3);
    EXPECT_TRUE(prefs->nextUpdateLabel()->isEnabled());
}

// The words at each slider's ends, and no Windows on the page.
TEST_F(SettingsScreensTest, SlidersHaveTheirEndsAndTheTextsSayWhatHappensOnLinux)
{
    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.switchScreen(screen::Preferences);
    auto* prefs = window.screenWidget(screen::Preferences);
    QStringList texts;
    for (auto* label : prefs->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    for (const char* end : { "Thorough", "Fast", "Weekly", "Never", "High", "Off" })
        EXPECT_TRUE(texts.contains(end)) << end;
    for (auto* box : prefs->findChildren<QCheckBox*>())
        texts << box->text();
    EXPECT_TRUE(texts.contains("Offer \"Scan with Vodazedad\" in file managers"));
    EXPECT_TRUE(texts.contains("Start with every desktop session (all users)"));
    for (const QString& t : texts)
        EXPECT_FALSE(t.contains("Windows")) << t.toStdString();
}

TEST_F(SettingsScreensTest, RemoveAndTheDeleteKeyTakeTheSelectedFoldersOut)
{
    auto table = vz::schedule::loadScheduleTable(*registry);
    table[FirstScanEntry].active = true;
    table[FirstScanEntry].path = "/home/ann; /srv/data; /media/usb";
    table[FirstScanEntry].dayFlags[2] = true;
    ASSERT_TRUE(vz::schedule::saveScheduleTable(*registry, table).empty());
    schedules.load();
    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ScheduleEditorScreen* editor = openEditor(window, FirstScanEntry);
    QListWidget* folders = editor->folderList();
    ASSERT_EQ(folders->count(), 3);
    EXPECT_EQ(folders->item(1)->text(), "/srv/data");
    EXPECT_FALSE(editor->removeFolderButton()->isEnabled()) << "nothing selected";

    folders->item(1)->setSelected(true);
    EXPECT_TRUE(editor->removeFolderButton()->isEnabled());
    QTest::mouseClick(editor->removeFolderButton(), Qt::LeftButton);
    EXPECT_EQ(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry].path, "/home/ann; /media/usb");
    ASSERT_EQ(folders->count(), 2);

    folders->setFocus();
    folders->item(1)->setSelected(true);
    QTest::keyClick(folders, Qt::Key_Delete);
    EXPECT_EQ(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry].path, "/home/ann");
    EXPECT_EQ(folders->count(), 1);
    EXPECT_EQ(windows.codes().back(), service_command::SchedulesChanged);

    // A specific date: the days and the weekly time do not apply and are disabled.
    EXPECT_TRUE(editor->dayBox(1)->isEnabled());
    editor->dateBox()->setChecked(true);
    EXPECT_FALSE(editor->dayBox(1)->isEnabled());
    EXPECT_FALSE(editor->timePicker()->isEnabled());
    EXPECT_TRUE(editor->onceTimePicker()->isEnabled());
    EXPECT_TRUE(vz::schedule::loadScheduleTable(*registry)[FirstScanEntry].once);
    // The first box says the schedule's state instead of repeating the breadcrumb.
    EXPECT_EQ(editor->headerBox()->title(), "This schedule is active");
}

// Every box title of the Preferences page and the schedule editor shows whole at the
// window's size: in both skins, in English and in German.
TEST_F(SettingsScreensTest, EveryBoxTitleFitsItsBox)
{
    auto table = vz::schedule::loadScheduleTable(*registry);
    table[FirstScanEntry].active = true;
    table[FirstScanEntry].path = "/home/ann";
    ASSERT_TRUE(vz::schedule::saveScheduleTable(*registry, table).empty());
    schedules.load();
    // The shipped catalogs, whose titles are longer than the compiled defaults.
    auto english = LanguageManager::start(vz::test::builtAppDir(), "en-us", WindowedProgramLanguageSlots);
    auto german = LanguageManager::start(vz::test::builtAppDir(), "de-de", WindowedProgramLanguageSlots);
    ASSERT_GE(english->currentIndex(), 0);
    ASSERT_GE(german->currentIndex(), 0);
    for (const bool inGerman : { false, true }) {
        installTextSource(inGerman ? german : english);
        MainWindow window(services, quarantineFiles);
        window.resize(1040, 720);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto skins = window.skin().choice().skins;
        ASSERT_GE(skins.size(), 2u);
        for (std::size_t s = 0; s < skins.size(); ++s) {
            window.command(command::FirstSkin + std::uint32_t(s));
            for (const bool editor : { false, true }) {
                QWidget* screenWidget = editor ? static_cast<QWidget*>(openEditor(window, FirstScanEntry))
                                               : (window.switchScreen(screen::Preferences), window.screenWidget(screen::Preferences));
                QApplication::processEvents();
                const auto boxes = screenWidget->findChildren<ContentBox*>();
                ASSERT_GE(boxes.size(), 4);
                for (ContentBox* box : boxes) {
                    const std::string what = skins[s] + (inGerman ? " German " : " English ") + box->title().toStdString();
                    EXPECT_FALSE(box->title().isEmpty()) << what;
                    EXPECT_GT(box->titleWidth(), QFontMetrics(uiFont(9, QFont::Bold)).horizontalAdvance(box->title())) << what;
                    EXPECT_LE(box->titleWidth(), box->width()) << what;
                }
            }
        }
        // The page still fits the window it is shown in.
        EXPECT_LE(window.width(), 1040);
        EXPECT_LE(window.height(), 720);
    }
    installTextSource(nullptr);
}

} // namespace vz::app

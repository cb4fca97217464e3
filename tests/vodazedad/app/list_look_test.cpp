// How the lists and controls look in every shipped skin: long paths keep their file
// names, rows have room, the skins theme the menu bar, the lists and their check boxes,
// a plain user is told why the records are not theirs, and the pictures with text are
// sharp on a 2x display.
#include "common/records/guard_record_writer.h"
#include "common/records/quarantine_index.h"
#include "tests/vodazedad/app/window_fixture.h"
#include "vodazedad/app/list_look.h"
#include "vodazedad/app/list_screens.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/schedule_screen.h"
#include "vodazedad/app/skin_set.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace vz::app {

using test_support::WindowFixture;

namespace {

// How many pixels of a check box drawn on the list's own background differ clearly
// from that background: a box that melts into a dark list has next to none.
int visiblePixels(const QPalette& palette, QStyle::State state, QStyle::PrimitiveElement element = QStyle::PE_IndicatorItemViewItemCheck)
{
    QImage img(20, 20, QImage::Format_ARGB32);
    const QColor base = palette.color(QPalette::Base);
    img.fill(base);
    QPainter g(&img);
    QStyleOptionViewItem option;
    option.rect = QRect(2, 2, 16, 16);
    option.palette = palette;
    option.state = QStyle::State_Enabled | state;
    QApplication::style()->drawPrimitive(element, &option, &g);
    g.end();
    int visible = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            visible += std::abs(img.pixelColor(x, y).lightness() - base.lightness()) > 40;
    return visible;
}

} // namespace

class ListLookTest : public WindowFixture {
protected:
    records::RecordLocation location { appDir() };
    vz::test::TempDir user;
    // A path much longer than its column, with the file's name at the end.
    std::string longPath = user.path() + "/" + std::string(120, 'd') + "/the-file-name-that-matters.exe";
};

TEST_F(ListLookTest, LongPathsKeepTheirFileNameAndShowWholeAsATooltipInEverySkin)
{
    records::GuardRecordWriter guard(location, clock);
    guard.recordDetection(longPath, "Eicar-Test-Signature");
    ASSERT_TRUE(records::appendQuarantineEntry(location, records::quarantineEntry(clock.now(), "AV0.QRT", "Eicar-Test-Signature", longPath)).ok());

    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* logs = static_cast<LogsScreenWidget*>(window.screenWidget(screen::Logs));
    auto* quarantine = static_cast<QuarantineScreenWidget*>(window.screenWidget(screen::Quarantine));
    const auto skins = window.skin().choice().skins;
    ASSERT_GE(skins.size(), 2u);
    for (std::size_t s = 0; s < skins.size(); ++s) {
        window.command(command::FirstSkin + std::uint32_t(s));
        struct Case {
            const char* name;
            int screen;
            QTreeWidget* list;
            int tab;        // the Logs screen's tab; -1: none
            int pathColumn; // where the path is
        } cases[] = {
            { "scans", screen::Logs, logs->list(), 0, 1 },
            { "infections", screen::Logs, logs->list(), 1, 2 },
            { "quarantine", screen::Quarantine, quarantine->list(), -1, 2 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(skins[s] + " " + c.name);
            window.switchScreen(c.screen);
            if (c.tab >= 0)
                logs->tabs()->setCurrentIndex(c.tab);
            QApplication::processEvents();
            ASSERT_EQ(c.list->topLevelItemCount(), 1);
            QTreeWidgetItem* row = c.list->topLevelItem(0);
            const QString path = QString::fromStdString(longPath);
            EXPECT_EQ(row->text(c.pathColumn), path);
            EXPECT_EQ(row->toolTip(c.pathColumn), path);
            // The path's column takes the spare width; what does not fit is cut in the
            // middle, so the file's name stays in sight, and nothing scrolls sideways.
            EXPECT_EQ(c.list->header()->sectionResizeMode(c.pathColumn), QHeaderView::Stretch);
            EXPECT_EQ(c.list->textElideMode(), Qt::ElideMiddle);
            const int room = c.list->columnWidth(c.pathColumn) - 24;
            const QString shown = c.list->fontMetrics().elidedText(path, Qt::ElideMiddle, room);
            EXPECT_TRUE(shown.endsWith("matters.exe")) << shown.toStdString();
            EXPECT_FALSE(c.list->horizontalScrollBar()->isVisible());
        }
    }
}

TEST_F(ListLookTest, RowsHaveRoomAndOnlyScanOutcomesAreTinted)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(records::appendQuarantineEntry(location,
            records::quarantineEntry(clock.now(), "AV" + std::to_string(i) + ".QRT", "Eicar-Test-Signature", user.path() + "/f" + std::to_string(i))).ok());
    records::GuardRecordWriter(location, clock).recordDetection(user.path() + "/x.exe", "Eicar-Test-Signature");

    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.switchScreen(screen::Quarantine);
    QApplication::processEvents();
    QTreeWidget* list = static_cast<QuarantineScreenWidget*>(window.screenWidget(screen::Quarantine))->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // Room for the check box and a gap, so that the boxes of two rows never touch.
        EXPECT_GE(list->visualItemRect(row).height(), box + 6) << i;
        // No colour of its own: one tint on every row looked like a selection.
        EXPECT_EQ(row->background(0).style(), Qt::NoBrush) << i;
    }
    // A scan's outcome keeps its colour: the guard's detection is red.
    window.switchScreen(screen::Logs);
    QTreeWidget* scans = static_cast<LogsScreenWidget*>(window.screenWidget(screen::Logs))->list();
    ASSERT_EQ(scans->topLevelItemCount(), 1);
    const QColor tint = scans->topLevelItem(0)->background(0).color();
    EXPECT_GT(tint.red(), tint.green());
}

TEST_F(ListLookTest, EverySkinThemesTheMenuBarListsAndCheckBoxes)
{
    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* schedule = window.screenWidget(screen::Schedule);
    QTreeWidget* scheduleList = schedule->findChild<QTreeWidget*>();
    ASSERT_NE(scheduleList, nullptr);
    const auto skins = window.skin().choice().skins;
    for (std::size_t s = 0; s < skins.size(); ++s) {
        SCOPED_TRACE(skins[s]);
        window.command(command::FirstSkin + std::uint32_t(s));
        QApplication::processEvents();
        const bool dark = window.skin().colour("rgbBMVTop").lightness() < 128;
        // The menu bar, its menus and the lists are as dark or as light as the skin.
        const auto isDark = [](const QWidget* w, QPalette::ColorRole role) { return w->palette().color(role).lightness() < 128; };
        EXPECT_EQ(isDark(window.menuBar(), QPalette::Window), dark);
        for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
            EXPECT_EQ(isDark(menu, QPalette::Window), dark) << menu->title().toStdString();
        EXPECT_EQ(isDark(scheduleList, QPalette::Base), dark);
        EXPECT_EQ(isDark(window.screenWidget(screen::Logs)->findChild<QTreeWidget*>(), QPalette::Base), dark);
        // A check box shows on the list's own background, ticked or not, and so does a
        // radio button on the Preferences page's.
        for (QStyle::State state : { QStyle::State_Off, QStyle::State_On }) {
            EXPECT_GT(visiblePixels(scheduleList->palette(), state), 30) << int(state);
            EXPECT_GT(visiblePixels(window.screenWidget(screen::Preferences)->palette(), state, QStyle::PE_IndicatorRadioButton), 20)
                << int(state);
        }
    }
}

TEST_F(ListLookTest, APlainUserIsToldWhyTheLogsAndTheQuarantineAreNotShown)
{
    for (bool administrator : { false, true }) {
        SCOPED_TRACE(administrator);
        services.administrator = administrator;
        MainWindow window(services, quarantineFiles);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* logs = static_cast<LogsScreenWidget*>(window.screenWidget(screen::Logs));
        auto* quarantine = static_cast<QuarantineScreenWidget*>(window.screenWidget(screen::Quarantine));
        for (auto [id, note] : { std::pair { screen::Logs, logs->notAdministratorNote() },
                 std::pair { screen::Quarantine, quarantine->notAdministratorNote() } }) {
            window.switchScreen(id);
            EXPECT_EQ(note->isVisible(), !administrator) << id;
            EXPECT_TRUE(note->text().contains("administrators")) << id;
            EXPECT_TRUE(note->text().contains("group vodazedad")) << id;
        }
    }
}

TEST_F(ListLookTest, PicturesWithTextAreSharpOnA2xDisplay)
{
    for (const char* skinName : { "Default", "Graphite" }) {
        const SkinSet plain = SkinSet::load(appDir(), skinName, 1.0);
        const SkinSet sharp = SkinSet::load(appDir(), skinName, 2.0);
        for (const char* key : { "Logo", "about", "splash" }) {
            SCOPED_TRACE(std::string(skinName) + " " + key);
            const QPixmap one = plain.picture(key);
            const QPixmap two = sharp.picture(key);
            ASSERT_FALSE(one.isNull());
            EXPECT_EQ(one.devicePixelRatio(), 1.0);
            // Twice the pixels in the same place on screen.
            EXPECT_EQ(two.devicePixelRatio(), 2.0);
            EXPECT_EQ(two.size(), one.size() * 2);
            EXPECT_EQ(two.deviceIndependentSize(), QSizeF(one.size()));
        }
    }
}

} // namespace vz::app

// The session agent's alert and tray pictures without a display (offscreen).
#include "service/agent/alert_dialog.h"
#include "service/agent/notification_preview.h"
#include "service/agent/tray_icons.h"
#include "service/agent/tray_menu_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <functional>
#include <optional>

namespace vz::agent {
namespace {

namespace ap = service::agent_protocol;

// One QApplication shared by every test in the process: each test calls app() before building
// widgets, and the static argc and argv outlive it as QApplication requires.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "agent_widgets_test";
    static char* argv[] = { name, nullptr };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: at exit Qt's own globals may be gone before a static would go.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Alert inputs for a file that cannot be repaired; tests copy them and change only the folder or
// the repairable flag.
const service::AlertInputs kInputs { "/home/ann/Downloads/unpacked", "setup.exe", "Vz-Test.StandardFile", false, 0 };

TEST(AlertDialog, StartsWithBlockAccessAndOffersOnlyWhatCanBeDone)
{
    app();
    std::optional<service::AlertChoice> chosen;
    AlertDialog dialog(kInputs, [&](service::AlertChoice c) { chosen = c; });
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Vantrelo Vodazedad Guard");
    EXPECT_EQ(dialog.currentChoice(), service::AlertChoice::BlockAccess);
    // choose reports whether the option could be selected; a disabled option is refused.
    EXPECT_FALSE(dialog.choose(service::AlertChoice::RepairFile)) << "Repair File for a file that cannot be repaired";
    // With a file that cannot be repaired, two radio buttons are expected to be disabled, as the
    // message names.
    int disabled = 0;
    for (QRadioButton* button : dialog.findChildren<QRadioButton*>())
        disabled += button->isEnabled() ? 0 : 1;
    EXPECT_EQ(disabled, 2) << "Move into Quarantine and Repair File";

    service::AlertInputs repairable = kInputs;
    repairable.repairable = true;
    // An empty callback is accepted for a dialog whose answer nobody reads.
    AlertDialog other(repairable, {});
    EXPECT_TRUE(other.choose(service::AlertChoice::RepairFile));
    EXPECT_EQ(other.currentChoice(), service::AlertChoice::RepairFile);
}

// The alert holds up nothing on the desktop: an ordinary window, and whatever closes
// it answers the choice that stands when nobody answers; Enter answers nothing.
TEST(AlertDialog, AnOrdinaryWindowThatOkOrClosingAnswersOnce)
{
    app();
    std::vector<service::AlertChoice> chosen;
    AlertDialog dialog(kInputs, [&](service::AlertChoice c) { chosen.push_back(c); });
    dialog.show();
    // The alert must be an ordinary, non-modal top-level window that takes focus and can be
    // minimised and closed from its frame.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint)) << "on top of every other window";
    EXPECT_FALSE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << "cannot be minimised";
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << "cannot be closed";
    EXPECT_EQ(dialog.windowType(), Qt::Window);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);

    // Both Return and Enter are sent straight to the dialog; neither may end it or answer, and OK
    // must not be the default button, which is what would let Enter press it.
    for (int key : { Qt::Key_Return, Qt::Key_Enter }) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
    }
    EXPECT_TRUE(dialog.isVisible()) << "Enter ended the alert";
    EXPECT_TRUE(chosen.empty());
    auto* ok = dialog.findChild<QPushButton*>("ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isDefault());

    // OK answers the choice checked, once.
    ASSERT_TRUE(dialog.choose(service::AlertChoice::Delete));
    // OK answers; the close after it must not answer again, so exactly one Delete is recorded and
    // the result stays Accepted.
    ok->click();
    dialog.close();
    EXPECT_EQ(chosen, std::vector<service::AlertChoice> { service::AlertChoice::Delete });
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The window's close and Escape answer Block Access, whatever is checked.
    struct Case {
        const char* how;
        std::function<void(AlertDialog&)> end;
    };
    // Each case checks Ignore first, so an answer of Block Access shows the ending ignored the
    // checked choice; the extra close after each ending checks that closing twice does not answer
    // twice.
    const Case cases[] = {
        { "the window's close", [](AlertDialog& d) { d.close(); } },
        { "Escape", [](AlertDialog& d) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &press);
         } },
    };
    for (const Case& c : cases) {
        std::vector<service::AlertChoice> answers;
        AlertDialog other(kInputs, [&](service::AlertChoice a) { answers.push_back(a); });
        other.show();
        ASSERT_TRUE(other.choose(service::AlertChoice::Ignore));
        c.end(other);
        other.close();
        EXPECT_EQ(answers, std::vector<service::AlertChoice> { service::AlertChoice::BlockAccess }) << c.how;
        EXPECT_FALSE(other.isVisible()) << c.how;
    }

    // Withdrawn by the service: closed without an answer.
    std::vector<service::AlertChoice> none;
    AlertDialog withdrawn(kInputs, [&](service::AlertChoice a) { none.push_back(a); });
    withdrawn.show();
    // A withdrawn alert must close without ever calling its callback, even when closed again
    // afterwards.
    withdrawn.withdraw();
    withdrawn.close();
    EXPECT_FALSE(withdrawn.isVisible());
    EXPECT_TRUE(none.empty());
}

TEST(TrayIcons, ThreeDistinctPicturesAtEverySize)
{
    app();
    // The order here fixes centres below: index 0 guard off, 1 the alert, 2 guard on.
    const service::TrayIcon icons[] = { service::TrayIcon::GuardOff, service::TrayIcon::Alert, service::TrayIcon::GuardOn };
    std::vector<QRgb> centres;
    for (service::TrayIcon which : icons) {
        const QIcon icon = trayIcon(which);
        for (int size : { 16, 22, 32, 64 }) {
            const QImage image = icon.pixmap(size, size).toImage();
            EXPECT_EQ(image.width(), size);
            // The bottom-left pixel must be fully transparent at each of the four sizes, so the
            // picture does not fill its square.
            EXPECT_EQ(qAlpha(image.pixel(0, size - 1)), 0) << "the corner is transparent";
        }
        // The shield's colour just left of its mark.
        centres.push_back(icon.pixmap(64, 64).toImage().pixel(18, 24));
    }
    // Channel comparisons on the sampled pixel: grey when green leads red by less than 30, red
    // when red leads green by more than 80, green when green leads red by more than 50.
    EXPECT_LT(qGreen(centres[0]) - qRed(centres[0]), 30) << "guard off is grey";
    EXPECT_GT(qRed(centres[1]), qGreen(centres[1]) + 80) << "the alert is red";
    EXPECT_GT(qGreen(centres[2]), qRed(centres[2]) + 50) << "guard on is green";
}

// What the agent shows, at 1x and 2x, saved for a person to look at: the alert, the
// tray's menu, the notifications as a desktop shows them, and the tray's pictures. The
// agent has no skins: it looks like the desktop's own programs.
QImage rendered(QWidget& widget, int scale, QColor background)
{
    // The image holds scale times the widget's size in pixels, and the device pixel ratio lets
    // render draw in logical coordinates: a 300×200 widget at scale 2 becomes a sharp 600×400
    // picture. Only children are drawn, not the window background, so the fill supplies the
    // background.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void save(const QImage& image, const QString& name)
{
    // A failed save marks the test failed without stopping it, naming the picture that was not
    // written.
    EXPECT_TRUE(image.save(QString(VZ_SCREENSHOTS) + "/" + name)) << name.toStdString();
}

TEST(Screenshots, TheAlertTheTrayMenuAndTheNotificationsAt1xAnd2x)
{
    app();
    // The screenshot folder may not exist yet; without it every save below would fail.
    QDir().mkpath(VZ_SCREENSHOTS);
    service::AlertInputs inputs = kInputs;
    // A long, deep folder shows how the alert lays out a path that does not fit.
    inputs.folder = "/home/ann/Downloads/a-rather-long-folder-name/with/several/levels/below/it/unpacked";
    AlertDialog dialog(inputs, {});
    dialog.show();
    // Lets the shown dialog lay itself out before it is rendered.
    QApplication::processEvents();

    QMenu menu;
    // The callback ignores menu choices: only the picture matters here.
    fillTrayMenu(menu, ap::TrayState { true, false, true, true }, true, [](std::uint32_t) {});
    // A menu that was never shown has no size of its own, and render draws at the widget's size,
    // so it is polished and sized to its hint first.
    menu.ensurePolished();
    menu.resize(menu.sizeHint());

    // The notices as a desktop stacks them over its wallpaper.
    QWidget desktop;
    desktop.setObjectName("desktop");
    desktop.setStyleSheet("#desktop { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #3a4a5c, stop:1 #22303d); }");
    // A plain QWidget paints a style sheet background only with this attribute.
    desktop.setAttribute(Qt::WA_StyledBackground);
    auto* stack = new QVBoxLayout(&desktop);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    const service::DesktopNotice notices[] = {
        service::detectionNotice(ap::Detection { "/home/ann/Downloads/unpacked/setup.exe", "Vz-Test.StandardFile", service::DetectionAction::AccessDenied }),
        service::scanFinishedNotice(service::ScheduledScanEnd { 18342, 2, false }),
        service::updateFailedNotice(ap::UpdateFailed { "The update location https://updates.example.org/vodazedad/ could not be reached." }),
        service::noTrayNotice(),
    };
    // Each preview gets the tray picture chosen for its notice and is parented to the desktop,
    // which the search for previews below relies on.
    for (const service::DesktopNotice& notice : notices)
        stack->addWidget(new NotificationPreview(notice, trayIcon(service::noticePicture(notice)), &desktop));
    desktop.adjustSize();
    desktop.show();
    QApplication::processEvents();

    for (int scale : { 1, 2 }) {
        const QString suffix = QString("@%1x.png").arg(scale);
        const QImage alert = rendered(dialog, scale, Qt::white);
        // At scale 2 the alert picture must be twice the dialog's width in pixels, as set up in
        // rendered.
        EXPECT_EQ(alert.width(), dialog.width() * scale);
        save(alert, "agent-alert" + suffix);
        save(rendered(menu, scale, menu.palette().color(QPalette::Window)), "agent-tray-menu" + suffix);
        save(rendered(desktop, scale, QColor(34, 48, 61)), "agent-notification" + suffix);
    }
    // Each notice says what its notice says: the preview shows the real texts.
    std::vector<NotificationPreview*> previews;
    // The layout is also a child of the desktop, so the cast skips it; children keep creation
    // order, so previews[0] is the detection and previews[2] the failed update.
    for (QObject* child : desktop.children()) {
        if (auto* preview = dynamic_cast<NotificationPreview*>(child))
            previews.push_back(preview);
    }
    ASSERT_EQ(previews.size(), 4u);
    EXPECT_NE(previews[0]->findChild<QPushButton*>("openReport"), nullptr) << "the detection offers Open report";
    EXPECT_EQ(previews[2]->findChild<QPushButton*>("openReport"), nullptr) << "a failed update has no report";

    // Three 72-pixel cells plus 4 pixels at each side: 3 × 72 + 8 = 224 wide and 80 high; each
    // 64-pixel icon sits at x + 4 and y 8, so the first spans 8 to 72.
    QImage strip(3 * 72 + 8, 72 + 8, QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(48, 52, 58));
    QPainter painter(&strip);
    int x = 4;
    for (service::TrayIcon which : { service::TrayIcon::GuardOff, service::TrayIcon::Alert, service::TrayIcon::GuardOn }) {
        painter.drawPixmap(x + 4, 8, trayIcon(which).pixmap(64, 64));
        x += 72;
    }
    // Ending the painter finishes drawing before the image is saved.
    painter.end();
    save(strip, "agent-tray-icons.png");
}

} // namespace
} // namespace vz::agent

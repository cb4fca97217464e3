#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/shell/preferences_page.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <memory>

class QMenu;
class QStackedWidget;

namespace vz::records {
class QuarantineFiles;
}

namespace vz::app {

class InstanceWindow;
class LogsScreenWidget;
class MainScreen;
class NavigationColumn;
class PreferencesScreen;
class QuarantineScreenWidget;
class ReportScreen;
class ScanLinksScreen;
class ScanRunner;
class ScanningScreen;
class ScheduleScreenWidget;
class UpdateRunner;
class UpdateWindow;

// The frame behind the screens: the skin's background, and the breadcrumb with its
// shadow in the title band.
class MainFrame : public QWidget {
    Q_OBJECT
public:
    explicit MainFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    void setLook(const QPixmap& background, const QColor& text, const QColor& shadow);
    void setBreadcrumb(const QString& text);
    const QString& breadcrumb() const { return m_breadcrumb; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_background;
    QColor m_text, m_shadow;
    QString m_breadcrumb;
};

// The main window: menus, navigation column, breadcrumb and one screen at a time,
// with the commands of the menus, the start-up and other programs.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppServices& services, records::QuarantineFiles& quarantineFiles, QWidget* parent = nullptr);
    ~MainWindow() override;

    // A command of the menus, the screens, start-up or another program.
    void command(std::uint32_t id);
    void switchScreen(int screen);
    // A folder scan of exactly these absolute paths ("--scan PATH...", here or handed
    // over). While a scan or an update runs they wait, joined with any others that
    // came meanwhile, and are scanned once it has ended.
    void scanChosenPaths(std::vector<std::string> paths);
    int currentScreen() const { return m_screen; }
    bool busy() const;
    // A signature update runs (on its own thread; the window keeps working).
    bool updating() const;

    // The endpoint other programs reach this window by; its handle goes into the
    // instance section at the first paint.
    void attachInstanceWindow(std::unique_ptr<InstanceWindow> window);

    const SkinSet& skin() const { return m_skin; }
    ScanRunner& runner() { return *m_runner; }
    UpdateRunner& updater() { return *m_updater; }
    // The update's progress window while it shows; null otherwise.
    UpdateWindow* updateWindow() const { return m_updateWindow; }
    MainFrame* frame() const { return m_frame; }
    QWidget* screenWidget(int screen) const;
    QMenu* menu(int index) const;
    ReportScreen* reportScreen() const { return m_report; }
    PreferencesPage& preferences() { return m_preferences; }

signals:
    void scanFinished();
    void updateFinished();
    // "-sigupdate" has run and its progress window has closed: the program ends.
    void quitAfterUpdate();

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void buildScreens();
    void buildMenus();
    void themeMenus();
    void applySkin();
    void loadSkin();
    void startScan(std::uint32_t linkCommand);
    void scanEnded();
    void setScreensEnabled(bool on);
    void firstPaint();
    void scheduledScan();
    void startWaitingPaths();
    void signatureUpdate(bool quitAfter);
    void updateEnded();
    void updateWindowClosed();
    void onlineUpdate();
    void openHelp();
    void fadeTo(int from, int to, int step);

    AppServices& m_services;
    records::QuarantineFiles& m_quarantineFiles;
    SkinSet m_skin;
    PreferencesPage m_preferences;
    std::unique_ptr<ScanRunner> m_runner;
    std::unique_ptr<UpdateRunner> m_updater;
    UpdateWindow* m_updateWindow = nullptr; // a top-level window of its own
    bool m_quitAfterUpdate = false;
    bool m_closeAfterUpdate = false;
    std::unique_ptr<InstanceWindow> m_instance;
    MainFrame* m_frame;
    NavigationColumn* m_navigation;
    QStackedWidget* m_stack;
    std::map<int, QWidget*> m_screens;
    MainScreen* m_main;
    ScanLinksScreen* m_scanLinks;
    ScheduleScreenWidget* m_schedule;
    QuarantineScreenWidget* m_quarantine;
    LogsScreenWidget* m_logs;
    PreferencesScreen* m_prefScreen;
    ScanningScreen* m_scanning;
    ReportScreen* m_report;
    std::vector<QMenu*> m_menus;
    std::string m_markedLanguage;
    int m_screen = 0;
    bool m_firstPaintDone = false;
    bool m_closeAfterScan = false;
    std::vector<std::string> m_waitingPaths; // chosen paths held back by a running scan or update
    QTimer m_fade;
    int m_opacity = 0;
};

} // namespace vz::app

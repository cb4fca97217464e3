/*
 * Builds and runs the program's main window: a painted frame with a navigation column on the left,
 * a stack of screens on the right, and the menu bar. Menu actions, navigation picks, screen links
 * and instance-window messages all lead into command(), which switches screens or starts scans and
 * signature updates. A ScanRunner and an UpdateRunner do the long work. While either one runs, new
 * jobs are refused, and a close request is held back until scanEnded or updateEnded closes the
 * window. Skin and language choices rebuild the menus in place, and firstPaint acts on the command
 * line once, after the first show.
 */
#include "vodazedad/app/main_window.h"

#include "vodazedad/app/list_look.h"

#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "outside/qel_inet/qel_inet.h"
#include "platform/drives/mount_table_drives.h"
#include "vodazedad/app/about_dialog.h"
#include "vodazedad/app/instance_window.h"
#include "vodazedad/app/list_look.h"
#include "vodazedad/app/list_screens.h"
#include "vodazedad/app/schedule_screen.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_screen.h"
#include "vodazedad/app/navigation_column.h"
#include "vodazedad/app/preferences_screen.h"
#include "vodazedad/app/scan_links_screen.h"
#include "vodazedad/app/scan_runner.h"
#include "vodazedad/app/scanning_screen.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/update_runner.h"
#include "vodazedad/app/update_window.h"
#include "vodazedad/scan/scan_targets.h"
#include "vodazedad/shell/command_line.h"
#include "vodazedad/shell/program_links.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace vz::app {

namespace {

// Looks up a translated string by key and falls back to the English text given with it.
QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

QString title()
{
    // The size is passed explicitly because ProgramTitle is a view and need not end in a null
    // character.
    return QString::fromUtf8(ProgramTitle.data(), int(ProgramTitle.size()));
}

// One row per screen: its navigation label, its breadcrumb text (also used as the screen's
// accessible name) and its navigation picture.
struct ScreenInfo {
    int id;
    const char* navKey;
    const char* navDefault;
    const char* crumbKey;
    const char* crumbDefault;
    const char* icon; // the navigation entry's picture
};

// Rows are looked up by id with infoOf, so their order matters only where code walks the table.
// buildScreens and applySkin both walk it to pair navigation entries with icons.
constexpr ScreenInfo Screens[] = {
    { screen::Main, "Main Screen", "Main Screen", "Main Program Screen", "Main Program Screen", "workplace32.PNG" },
    { screen::Scan, "Scan", "Scan", "Scan Computer for Infections", "Scan Computer for Infections", "folder_view32.PNG" },
    { screen::Schedule, "Schedule", "Schedule", "Schedule Automatic Scans", "Schedule Automatic Scans", "alarmclock.PNG" },
    { screen::Quarantine, "Quarantine", "Quarantine", "Manage Quarantined Items", "Manage Quarantined Items", "jar_new.PNG" },
    { screen::Logs, "Logs", "Logs", "View Program Logs", "View Program Logs", "line-chart.PNG" },
    { screen::Preferences, "Preferences", "Preferences", "Program Preferences", "Program Preferences", "gear.PNG" },
    { screen::Scanning, "Scanning...", "Scanning...", "Scanning...", "Scanning...", nullptr },
    { screen::Report, "Report", "Report", "View Report", "View Report", nullptr },
};

// Linear search over eight rows. It returns null for an id that has no row, and switchScreen then
// does nothing.
const ScreenInfo* infoOf(int id)
{
    for (const auto& s : Screens)
        if (s.id == id)
            return &s;
    return nullptr;
}

} // namespace

// Sets the background picture and the breadcrumb colours together, then repaints.
void MainFrame::setLook(const QPixmap& background, const QColor& text, const QColor& shadow)
{
    m_background = background;
    m_text = text;
    m_shadow = shadow;
    update();
}

void MainFrame::setBreadcrumb(const QString& text)
{
    m_breadcrumb = text;
    // The breadcrumb is only painted, so it also becomes the frame's accessible name for screen
    // readers.
    setAccessibleName(text);
    update();
}

// Paints the skin background and the breadcrumb text. The child widgets are laid out over this
// painting.
void MainFrame::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    if (!m_background.isNull()) {
        // Past the picture's edge its last corner's colour goes on.
        QImage corner = m_background.copy(m_background.width() - 1, m_background.height() - 1, 1, 1).toImage();
        // Filling the whole rect first lets a window larger than the picture continue its
        // bottom-right pixel colour, instead of showing a seam.
        g.fillRect(rect(), corner.pixelColor(0, 0));
        g.drawPixmap(0, 0, m_background);
    } else {
        g.fillRect(rect(), palette().window());
    }
    QFont f = uiFont(13, QFont::Bold);
    g.setFont(f);
    // The breadcrumb sits in the title band to the right of the navigation column, inset by 24
    // pixels on each side.
    QRect crumb(NavigationWidth + 24, 0, width() - NavigationWidth - 48, TitleBandHeight);
    g.setPen(m_shadow);
    // The shadow is drawn one pixel down and right, and the text over it, so the text reads on any
    // background.
    g.drawText(crumb.translated(1, 1), Qt::AlignVCenter | Qt::AlignLeft, m_breadcrumb);
    g.setPen(m_text);
    g.drawText(crumb, Qt::AlignVCenter | Qt::AlignLeft, m_breadcrumb);
}

// The order of steps matters. The runners exist before buildScreens because ScanningScreen takes
// *m_runner. The preferences are created before PreferencesScreen uses them. loadSkin comes before
// buildMenus, which reads icons from m_skin, and applySkin comes after every screen exists.
MainWindow::MainWindow(AppServices& services, records::QuarantineFiles& quarantineFiles, QWidget* parent)
    : QMainWindow(parent), m_services(services), m_quarantineFiles(quarantineFiles),
      m_preferences(services.settings, services.mail, services.intervals, services.clock, services.visualEffects)
{
    useSkinStyle();
    setWindowTitle(title());
    m_runner = std::make_unique<ScanRunner>(services, this);
    m_updater = std::make_unique<UpdateRunner>(services, this);
    connect(m_updater.get(), &UpdateRunner::finished, this, &MainWindow::updateEnded);
    // The page is created with the main window: its values are stored again at every start.
    m_preferences.setAdministrator(m_services.administrator);
    m_preferences.create();
    loadSkin();
    buildScreens();
    buildMenus();
    applySkin();

    // The screen's size follows the display's pixels per inch, relative to 96.
    qreal dpi = screen() ? screen()->logicalDotsPerInchX() : 96.0;
    // Example: at 144 dpi, fx is 1.5 and fy is about 1.364, so the window opens at 1470 by 954.
    // Height grows less than width on dense displays. At 96 dpi or less both factors stay equal.
    qreal fx = dpi / 96.0;
    qreal fy = fx > 1.0 ? fx / 1.1 : fx;
    resize(int(980 * fx), int(700 * fy));
    setMinimumSize(900, 640);

    connect(m_runner.get(), &ScanRunner::finished, this, &MainWindow::scanEnded);
    m_fade.setInterval(5);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { command(main_command::Help); });
    // Entering the Main Screen here refreshes it and sets the first breadcrumb.
    switchScreen(screen::Main);
}

// The scan is cancelled and both workers are joined before their owners go, so no job touches the
// window after it is gone.
MainWindow::~MainWindow()
{
    m_runner->cancel();
    m_runner->waitForEnd();
    m_updater->waitForEnd();
    delete m_updateWindow;
    // The instance's window handle is cleared only if it still points at this window's instance
    // window, so a handle set elsewhere is left alone.
    if (m_services.instance && m_instance && m_services.instance->windowHandle() == m_instance->handle())
        m_services.instance->setWindowHandle(0);
}

void MainWindow::loadSkin()
{
    // The skin name comes from the Options profile, with the default skin when none is stored. It
    // is loaded at the screen's pixel ratio.
    std::string name = m_services.settings.profile().readString(settings::Options, settings::Skin, settings::DefaultSkin);
    m_skin = SkinSet::load(m_services.appDir, name, devicePixelRatioF());
}

void MainWindow::buildScreens()
{
    // The frame paints the background and the breadcrumb. A row layout splits it into the
    // navigation column and the content column.
    m_frame = new MainFrame(this);
    setCentralWidget(m_frame);
    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_navigation = new NavigationColumn(m_frame);
    m_navigation->setFixedWidth(NavigationWidth);
    auto* navColumn = new QVBoxLayout;
    // The top margin keeps the navigation below the painted title band.
    navColumn->setContentsMargins(0, TitleBandHeight + 14, 0, 14);
    navColumn->addWidget(m_navigation, 1);
    row->addLayout(navColumn);
    for (const auto& s : Screens) {
        // Only ids up to screen::Preferences get a navigation entry. Screens beyond that are
        // reached only through switchScreen from code.
        if (s.id <= screen::Preferences)
            m_navigation->addEntry(s.id, text(s.navKey, s.navDefault));
    }
    connect(m_navigation, &NavigationColumn::chosen, this, [this](int id) { switchScreen(id); });

    auto* content = new QVBoxLayout;
    content->setContentsMargins(24, TitleBandHeight + 16, 24, 20);
    m_stack = new QStackedWidget(m_frame);
    content->addWidget(m_stack);
    row->addLayout(content, 1);

    m_main = new MainScreen(m_services, m_stack);
    m_scanLinks = new ScanLinksScreen(m_stack);
    m_schedule = new ScheduleScreenWidget(m_services, m_stack);
    m_quarantine = new QuarantineScreenWidget(m_services, m_quarantineFiles, m_stack);
    m_logs = new LogsScreenWidget(m_services, m_stack);
    m_prefScreen = new PreferencesScreen(m_services, m_preferences, m_stack);
    m_scanning = new ScanningScreen(*m_runner, m_stack);
    m_report = new ReportScreen(m_stack);
    // This map is what screenWidget searches. A screen that is missing here cannot be switched to,
    // even if it has a row in Screens.
    m_screens = { { screen::Main, m_main }, { screen::Scan, m_scanLinks }, { screen::Schedule, m_schedule },
        { screen::Quarantine, m_quarantine }, { screen::Logs, m_logs }, { screen::Preferences, m_prefScreen },
        { screen::Scanning, m_scanning }, { screen::Report, m_report } };
    for (const auto& [id, widget] : m_screens) {
        // infoOf is assumed to find each id here, since every map key has a row in Screens.
        widget->setAccessibleName(text(infoOf(id)->crumbKey, infoOf(id)->crumbDefault));
        m_stack->addWidget(widget);
    }
    connect(m_main, &MainScreen::command, this, [this](std::uint32_t id) { command(id); });
    // The title says the whole protection, and why not, where it is not protected.
    const auto showProtection = [this](const QString& words, const QString& reason) {
        // Example: a title of "T", words "Not protected" and reason "guard off" give "T — Not
        // protected: guard off". An empty reason drops the colon part.
        setWindowTitle(reason.isEmpty() ? title() + " \u2014 " + words : title() + " \u2014 " + words + ": " + reason);
    };
    connect(m_main, &MainScreen::protectionChanged, this, showProtection);
    // The signal fires only on change, so the title is set once here from the Main Screen's
    // current state.
    showProtection(QString::fromStdString(protectionWords(m_main->protection().level)), QString::fromStdString(m_main->protection().reason));
    connect(m_scanLinks, &ScanLinksScreen::linkCommand, this, [this](std::uint32_t id) { startScan(id); });
    connect(m_logs, &LogsScreenWidget::openReport, this, [this](const std::string& path) {
        m_report->open(path);
        // A report opened from the Logs screen replaces whatever the Report screen showed before.
        switchScreen(screen::Report);
    });
    // Back from a report always returns to Logs, even for a report that was opened after a scan.
    connect(m_report, &ReportScreen::back, this, [this] { switchScreen(screen::Logs); });
}

void MainWindow::buildMenus()
{
    // buildMenus runs again after a language or skin change, so the old bar and the menu list are
    // emptied first.
    menuBar()->clear();
    m_menus.clear();
    auto add = [this](QMenu* menu, const QString& label, const char* icon, std::uint32_t id) {
        QAction* a = menu->addAction(label);
        // Language and skin entries pass a null icon and show text only.
        if (icon)
            a->setIcon(QIcon(m_skin.icon(icon)));
        // The command id is captured by value, so each action keeps its own id after the lambda
        // that builds it returns.
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        return a;
    };

    QMenu* file = menuBar()->addMenu(text("menufile", "&File"));
    QAction* exit = add(file, text("menuexit prog", "E&xit program"), "delete2.PNG", main_command::Exit);
    exit->setShortcut(QKeySequence::Quit);

    QMenu* scanMenu = menuBar()->addMenu(text("menuscan", "&Scan"));
    add(scanMenu, text("menuscan computer", "Scan &Entire System"), "workplace2.PNG", command::ScanComputer);
    add(scanMenu, text("menuscan memory", "Scan &Memory"), "cpu_view.PNG", command::ScanMemory);
    add(scanMenu, text("menuscan system areas", "Scan &System Areas"), "components.PNG", command::ScanSystemAreas);
    add(scanMenu, text("menuscan harddrives", "Scan &Hard Drives"), "harddisk.PNG", command::ScanHardDrives);
    add(scanMenu, text("menuscan removables", "Scan &Removables"), "disk_blue.PNG", command::ScanRemovables);
    add(scanMenu, text("menuscan cd", "Scan &CDs/DVDs"), "cd.PNG", command::ScanCDs);
    add(scanMenu, text("menuscan folder", "Scan &Folders"), "folder_view.PNG", command::ScanFolders);

    QMenu* options = menuBar()->addMenu(text("menuoptions", "&Options"));
    QMenu* languages = options->addMenu(QIcon(m_skin.icon("edit.PNG")), text("language", "&Language"));
    auto* languageGroup = new QActionGroup(languages);
    if (m_services.language) {
        const auto& lists = m_services.language->lists();
        // The marked language starts as the running one. After a pick, it keeps the chosen id
        // across rebuilds, even though the interface stays in the old language until restart.
        if (m_markedLanguage.empty())
            m_markedLanguage = m_services.languageId;
        // At most 30 languages are listed. Entry i sends FirstLanguage + i, which command() maps
        // back to ids[i].
        for (std::size_t i = 0; i < lists.ids.size() && i < 30; ++i) {
            QAction* a = add(languages, QString::fromStdString(lists.names[i] + " (" + lists.subNames[i] + ")"), nullptr,
                command::FirstLanguage + std::uint32_t(i));
            a->setCheckable(true);
            a->setChecked(text::equalsIgnoreCase(lists.ids[i], m_markedLanguage));
            languageGroup->addAction(a);
        }
    }
    QMenu* skins = options->addMenu(QIcon(m_skin.icon("window_view.PNG")), text("skins", "Skins"));
    auto* skinGroup = new QActionGroup(skins);
    const auto& choice = m_skin.choice();
    for (std::size_t i = 0; i < choice.skins.size(); ++i) {
        QAction* a = add(skins, QString::fromStdString(choice.skins[i]), nullptr, command::FirstSkin + std::uint32_t(i));
        a->setCheckable(true);
        // The check mark follows the skin list's current index, if there is one. Otherwise no
        // entry is checked.
        a->setChecked(choice.current && *choice.current == i);
        skinGroup->addAction(a);
    }

    QMenu* internet = menuBar()->addMenu(text("menuinternet", "&Internet"));
    const struct {
        const char* key;
        const char* english;
        const char* icon;
    } pages[] = {
        { "Recommend", "Recommend program to a friend", "add2.PNG" },
        { "Homepage", "Vantrelo Homepage", "home.PNG" },
        { "Products", "Vantrelo Products", "components.PNG" },
        { "Support", "Vantrelo Support", "help.PNG" },
        { "Special offer", "Today's special offer", "nav_right_yellow.PNG" },
        { "Newsletter", "Order Vantrelo Newsletter", "text_code_add.PNG" },
        { "My Vantrelo", "My Vantrelo", "lock_ok.PNG" },
    };
    // The loop count must match the seven rows of pages. Entry i sends FirstWebPage + i, and only
    // the first entry is set apart by a separator.
    for (std::uint32_t i = 0; i < 7; ++i) {
        add(internet, text(pages[i].key, pages[i].english), pages[i].icon, main_command::FirstWebPage + i);
        if (i == 0)
            internet->addSeparator();
    }
    internet->addSeparator();
    add(internet, text("online update", "Online &Update"), "downloadBIG.PNG", main_command::OnlineUpdate);

    QMenu* helpMenu = menuBar()->addMenu(text("menuhelp", "&Help"));
    add(helpMenu, text("About", "&About"), "guard.PNG", main_command::About);
    // F1 is the window's own shortcut (it works during a scan too, when the menus are
    // off); the action only shows the key: with the key on both, Qt calls F1 ambiguous
    // and neither would open the help.
    QAction* help = add(helpMenu, text("Help", "&Help"), "help.PNG", main_command::Help);
    help->setText(help->text() + "\t" + QKeySequence(QKeySequence::HelpContents).toString(QKeySequence::NativeText));
    // The index order here is the one menu(index) answers by: File, Scan, Options, Internet, Help.
    m_menus = { file, scanMenu, options, internet, helpMenu };
    for (QMenu* m : m_menus)
        m->setEnabled(!busy());
    themeMenus();
}

void MainWindow::themeMenus()
{
    // The menu bar and its menus (windows of their own, which take no palette from
    // their parent) in the skin's colours: a dark skin's menus are dark too.
    const QPalette chrome = contentPalette(m_skin, QApplication::palette());
    // contentPalette derives the palette from the skin, with the application palette as the base.
    menuBar()->setPalette(chrome);
    menuBar()->setAutoFillBackground(true);
    // findChildren also reaches the Language and Skins submenus, so they take the skin colours
    // too.
    for (QMenu* m : menuBar()->findChildren<QMenu*>())
        m->setPalette(chrome);
}

void MainWindow::applySkin()
{
    m_frame->setLook(m_skin.picture("Bkg"), m_skin.colour("rgbBreadcrumbText"), m_skin.colour("rgbBreadcrumbTextShadow"));
    // The icons are gathered with the same filter and order as the navigation entries in
    // buildScreens, so the nth icon goes to the nth entry.
    std::vector<const char*> icons;
    for (const auto& s : Screens)
        if (s.id <= screen::Preferences)
            icons.push_back(s.icon);
    m_navigation->applySkin(m_skin, icons);
    m_main->applySkin(m_skin);
    m_scanLinks->applySkin(m_skin);
    m_schedule->applySkin(m_skin);
    m_quarantine->applySkin(m_skin);
    m_logs->applySkin(m_skin);
    m_prefScreen->applySkin(m_skin);
    m_scanning->applySkin(m_skin);
    m_report->applySkin(m_skin);
    setWindowIcon(QIcon(m_skin.icon("guard.PNG")));
    // The menu bar is themed again because the skin's colours may have changed.
    themeMenus();
    m_frame->update();
}

QWidget* MainWindow::screenWidget(int id) const
{
    auto it = m_screens.find(id);
    return it == m_screens.end() ? nullptr : it->second;
}

QMenu* MainWindow::menu(int index) const
{
    // An index outside the list gives null rather than failing.
    return index >= 0 && index < int(m_menus.size()) ? m_menus[std::size_t(index)] : nullptr;
}

bool MainWindow::busy() const
{
    // Both checks answer false until the runners exist.
    return m_runner && m_runner->running();
}

bool MainWindow::updating() const
{
    return m_updater && m_updater->running();
}

void MainWindow::switchScreen(int id)
{
    const ScreenInfo* info = infoOf(id);
    QWidget* target = screenWidget(id);
    // An unknown id, or one with no widget, leaves the current screen as it is.
    if (!info || !target)
        return;
    // Whenever a screen is shown the guard service is made sure of (quietly nothing
    // for a user who may not manage services).
    if (m_services.guard)
        m_services.guard->EnsureGuardServiceRunning();
    // The lists of the target screen are read again as it is entered.
    if (id == screen::Main)
        m_main->refresh();
    else if (id == screen::Schedule)
        m_schedule->refresh();
    else if (id == screen::Quarantine)
        m_quarantine->refresh();
    else if (id == screen::Logs)
        m_logs->refresh();
    else if (id == screen::Preferences) {
        m_preferences.readUpdateGroup();
        m_prefScreen->showView();
    }
    m_screen = id;
    m_stack->setCurrentWidget(target);
    m_frame->setBreadcrumb(text(info->crumbKey, info->crumbDefault));
    // The navigation marks a screen it lists. For Scanning it marks Scan. For Report it marks Logs
    // when no scan runs and the report has no summary, and Scan otherwise.
    m_navigation->select(id == screen::Scanning || id == screen::Report ? (id == screen::Report && !busy() && m_report->view().summary().empty() ? screen::Logs : screen::Scan) : id);
}

void MainWindow::setScreensEnabled(bool on)
{
    m_navigation->setEnabled(on);
    for (QMenu* m : m_menus)
        m->setEnabled(on);
    for (QAction* a : menuBar()->actions())
        a->setEnabled(on);
}

void MainWindow::command(std::uint32_t id)
{
    using namespace main_command;
    // While a scan runs, these four commands are dropped without a message. SignatureUpdateAndQuit
    // is not in this list.
    if ((id == StartScheduledScan || id == OpenSchedule || id == SignatureUpdate || id == OpenInfectionLogs) && busy())
        return;
    // A scan would find the engine stopped while the update replaces its files.
    if (id == StartScheduledScan && updating())
        return;
    switch (id) {
    case Exit:
        close();
        return;
    case Redraw:
        // Redraw re-enters the current screen to refresh it, or the Main Screen when none has been
        // shown yet.
        switchScreen(m_screen ? m_screen : screen::Main);
        return;
    case OnlineUpdate:
        onlineUpdate();
        return;
    case About: {
        AboutDialog about(m_skin, this);
        // The window fades from full to about 40 percent opacity behind the modal dialog, then
        // back from wherever it stands to full.
        if (m_services.visualEffects)
            fadeTo(255, 100, -8);
        about.exec();
        if (m_services.visualEffects)
            fadeTo(int(windowOpacity() * 255), 255, 8);
        return;
    }
    case Help:
        openHelp();
        return;
    case StartScheduledScan:
        // The scheduled scan reads its targets from the command line that the instance received,
        // copied in before the deferred call runs.
        if (m_services.instance)
            m_services.commandLine = m_services.instance->commandLine();
        QTimer::singleShot(100, this, [this] { scheduledScan(); });
        return;
    case OpenSchedule:
        switchScreen(screen::Schedule);
        return;
    case OpenInfectionLogs:
        // A detection's notification: the Logs screen with its infections view.
        switchScreen(screen::Logs);
        // Tab 1 of the Logs screen is the one this command opens.
        m_logs->tabs()->setCurrentIndex(1);
        raise();
        activateWindow();
        return;
    case SignatureUpdate:
        signatureUpdate(false);
        return;
    case SignatureUpdateAndQuit:
        signatureUpdate(true);
        return;
    case GuardSwitchedInTray:
    case UpdatesSwitchedInTray:
        // The tray changed GuardActive or the update schedule: both are read again.
        m_services.schedules.load();
        m_main->refresh();
        return;
    default:
        break;
    }
    if (id >= FirstWebPage && id <= LastWebPage) {
        std::string lang = languageIdFromLocale(userLocaleName());
        // The link's language comes from the user's locale, with "en-us" when none is found.
        m_services.openExternally(webLink(WebTargets[id - FirstWebPage], lang.empty() ? "en-us" : lang));
        return;
    }
    if (id >= command::FirstLanguage && id <= command::LastLanguage && m_services.language) {
        const auto& ids = m_services.language->lists().ids;
        std::size_t index = id - command::FirstLanguage;
        // This guards against an id inside the range that has no language behind it.
        if (index >= ids.size())
            return;
        m_services.settings.WriteLanguage(ids[index]);
        m_markedLanguage = ids[index];
        // The restart message is written in the current language, because the new one only takes
        // effect after a restart.
        m_services.ui.messageBox(LocalText("restartforlangchange", "Please restart the program for the changes to take effect !"),
            title().toStdString(), MessageIcon::Information, MessageButtons::Ok);
        // The menus are rebuilt so that the check mark moves to the new choice.
        buildMenus();
        return;
    }
    if (id >= command::FirstSkin && id <= command::LastSkin) {
        std::size_t index = id - command::FirstSkin;
        const auto& skins = m_skin.choice().skins;
        if (index >= skins.size())
            return;
        ignoreError(m_services.settings.profile().writeString(settings::Options, settings::Skin, skins[index]),
            "the skin is still shown for this run");
        // The skin is reloaded from the setting just written, then pushed to every screen, and the
        // menus are rebuilt for the new icons and check mark.
        loadSkin();
        applySkin();
        buildMenus();
        return;
    }
    // The Scan menu: the Scan screen, then its link.
    const std::pair<std::uint32_t, std::uint32_t> scanMenu[] = {
        { command::ScanComputer, command::LinkScanComputer }, { command::ScanMemory, command::LinkMemory },
        { command::ScanSystemAreas, command::LinkSystemAreas }, { command::ScanHardDrives, command::LinkHardDrives },
        { command::ScanRemovables, command::LinkRemovables }, { command::ScanCDs, command::LinkCDs },
        { command::ScanFolders, command::LinkFolders },
    };
    // Each menu entry first shows the Scan screen and then acts as its link there. An id that
    // matches nothing in this function is ignored.
    for (const auto& [menuId, link] : scanMenu) {
        if (id == menuId) {
            switchScreen(screen::Scan);
            startScan(link);
            return;
        }
    }
}

void MainWindow::startScan(std::uint32_t linkCommand)
{
    // Nothing starts while a scan or an update runs, or when the engine is not available.
    if (busy() || updating() || !m_services.engine.engine())
        return;
    // The memory scan has no targets or folder choice and goes to the runner directly.
    if (linkCommand == command::LinkMemory) {
        switchScreen(screen::Scanning);
        setScreensEnabled(false);
        m_runner->startMemoryScan();
        return;
    }
    // Any link not listed below scans a chosen folder.
    scan::ScanCommand which = scan::ScanCommand::Folder;
    switch (linkCommand) {
    case command::LinkScanComputer:
        which = scan::ScanCommand::EntireSystem;
        break;
    case command::LinkRemovables:
        which = scan::ScanCommand::RemovableMedia;
        break;
    case command::LinkCDs:
        which = scan::ScanCommand::OpticalMedia;
        break;
    case command::LinkSystemAreas:
        which = scan::ScanCommand::SystemAreas;
        break;
    case command::LinkHardDrives:
        which = scan::ScanCommand::HardDrives;
        break;
    default:
        break;
    }
    platform::MountTableDrives driveTable;
    auto t = scan::targetsFor(which, driveTable.drives());
    // The last-full-scan stamp is written as soon as an entire-system scan is asked for, before
    // its targets are checked. The Main Screen shows this date.
    if (which == scan::ScanCommand::EntireSystem)
        ignoreError(m_services.settings.profile().writeString(settings::Options, settings::LastFullScan,
                        stamps::registryStamp(m_services.clock.now())),
            "the date of the last full scan only feeds the Main Screen");
    // When the targets say no scan runs, nothing more happens and the screens stay as they were.
    if (!t.runs)
        return;
    std::optional<std::string> chosen;
    // Empty targets mean the user picks a folder. If the dialog is cancelled, chosen stays empty
    // and the job starts with no folder.
    if (!t.targets) {
        // The folder browser runs here, on the window's thread, before the job starts.
        const std::string browserTitle = LocalText("SelectDir", "Please select a Directory");
        // A folder chooser supplied by the services takes the place of Qt's own dialog.
        if (m_services.chooseFolder) {
            chosen = m_services.chooseFolder(browserTitle);
        } else {
            QString folder = QFileDialog::getExistingDirectory(this, QString::fromStdString(browserTitle));
            if (!folder.isEmpty())
                chosen = folder.toStdString();
        }
    }
    switchScreen(screen::Scanning);
    setScreensEnabled(false);
    // Interactive scans pass Totals::Store, while a scheduled scan passes Totals::Leave.
    m_runner->startJob(t.targets, t.scanType, chosen, ScanRunner::Totals::Store);
}

void MainWindow::scheduledScan()
{
    if (busy() || updating())
        return;
    auto targets = scheduledTargets(m_services.commandLine);
    // The command line is consumed here, so a later scheduled scan never reuses these targets.
    m_services.commandLine.clear();
    if (!targets.leftOut.empty())
        std::fprintf(stderr, "vodazedad: a scheduled scan takes at most %zu folders; %zu were left out\n",
            MaxScheduledTargets, targets.leftOut.size());
    platform::MountTableDrives driveTable;
    auto t = scan::targetsFor(scan::ScanCommand::Scheduled, driveTable.drives(), targets.targets);
    switchScreen(screen::Scanning);
    setScreensEnabled(false);
    m_runner->startJob(t.targets, t.scanType, std::nullopt, ScanRunner::Totals::Leave);
}

void MainWindow::scanEnded()
{
    setScreensEnabled(true);
    // The snapshot is taken before any screen switch, so the report path is read from the job that
    // just ended.
    ScanScreenSnapshot s = m_runner->snapshot();
    m_main->refresh();
    if (!s.reportToOpen.empty()) {
        m_report->open(s.reportToOpen);
        switchScreen(screen::Report);
    } else {
        switchScreen(screen::Main);
    }
    emit scanFinished();
    // A close held back by closeEvent during the scan happens now. Otherwise any paths that
    // arrived meanwhile are scanned.
    if (m_closeAfterScan)
        close();
    else
        startWaitingPaths();
}

void MainWindow::signatureUpdate(bool quitAfter)
{
    // The quit flag is set even when an update is already running, so that update ends the program
    // when it finishes.
    if (quitAfter)
        m_quitAfterUpdate = true;
    if (updating())
        return; // the running update ends the program when asked to
    // The engine's figures stay frozen until updateEnded, while the update restarts the engine.
    m_main->freezeEngineFigures(true);
    m_updater->start();
    // The update window polls the runner's snapshot through this callback, rather than keeping a
    // copy of its own.
    m_updateWindow = new UpdateWindow(m_skin, [this] { return m_updater->snapshot(); }, m_services.visualEffects);
    connect(m_updateWindow, &UpdateWindow::closedItself, this, &MainWindow::updateWindowClosed);
    m_updateWindow->placeAtCorner();
    m_updateWindow->show();
}

void MainWindow::updateEnded()
{
    m_main->freezeEngineFigures(false);
    m_main->refresh();
    if (m_updateWindow)
        m_updateWindow->follow(); // it sees the end at once and closes itself later
    emit updateFinished();
    // With quit-after-update set, the close comes in updateWindowClosed once the window has shown
    // the result. A close that closeEvent held back for the update happens here.
    if (m_closeAfterUpdate && !m_quitAfterUpdate)
        close();
    else
        startWaitingPaths();
}

void MainWindow::updateWindowClosed()
{
    // The signal comes from the window's own timer: it goes once that has returned.
    m_updateWindow->deleteLater();
    // The pointer is cleared at once so that updateEnded and the destructor no longer reach the
    // window.
    m_updateWindow = nullptr;
    if (m_quitAfterUpdate) {
        // The window is closed before quitAfterUpdate is emitted.
        close();
        emit quitAfterUpdate();
    }
}

void MainWindow::onlineUpdate()
{
    QinetHandle h = qinet_UpdateManagerCreate();
    // A null handle means the update manager could not be created, and the menu then does nothing.
    if (h == 0)
        return;
    qinet_UpdateManagerSetRegistryKey(h, QINET_HKEY_CURRENT_USER, std::string(InfoChannelKey).c_str());
    qinet_UpdateManagerSetProduct(h, std::string(ProductNumber).c_str());
    qinet_UpdateManagerSetProductVersion(h, std::string(ProgramVersion).c_str());
    qinet_UpdateManagerSetProductEdition(h, std::string(ProgramEdition).c_str());
    qinet_UpdateManagerSetProductLang(h, m_services.languageId.c_str());
    // The modal check runs against the instance window's handle, or against 0 when there is none.
    int result = qinet_UpdateManagerDoModalCheck(h, m_instance ? m_instance->handle() : 0, 793);
    // A result of 3 closes the window at once.
    if (result == 3) {
        close();
        return;
    }
    qinet_UpdateManagerDestroy(h);
    // Without a program update source the menu still brings the definitions up to date.
    if (result == QINET_NO_UPDATE_SOURCE && !busy())
        signatureUpdate(false);
}

void MainWindow::openHelp()
{
    // A missing help file is reported in a message box instead of being handed to the system
    // opener.
    if (!files::exists(m_services.helpFile)) {
        m_services.ui.messageBox("The help file " + m_services.helpFile + " is not installed.", title().toStdString(),
            MessageIcon::Information, MessageButtons::Ok);
        return;
    }
    m_services.openExternally(m_services.helpFile);
}

void MainWindow::fadeTo(int from, int to, int step)
{
    // Example: from 255 to 100 in steps of -8 gives 20 steps, the last at 103, then 100 exactly.
    // Each step waits 5 ms in a local loop that keeps painting but ignores user input.
    for (int o = from; step < 0 ? o > to : o < to; o += step) {
        setWindowOpacity(o / 255.0);
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The target opacity is set exactly, because the steps may not land on it.
    setWindowOpacity(to / 255.0);
}

void MainWindow::attachInstanceWindow(std::unique_ptr<InstanceWindow> window)
{
    m_instance = std::move(window);
    connect(m_instance.get(), &InstanceWindow::bringToFront, this, [this] {
        // The window is un-minimized, raised and focused, and then its current screen is entered
        // again so that its contents are refreshed.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
        switchScreen(m_screen);
    });
    connect(m_instance.get(), &InstanceWindow::command, this, [this](std::uint32_t id) { command(id); });
    // Paths sent by a second start are scanned through scanChosenPaths.
    connect(m_instance.get(), &InstanceWindow::scanPaths, this, [this](std::vector<std::string> paths) { scanChosenPaths(std::move(paths)); });
    // The guard service posts its notices (1175, 1176) to the window it was told of.
    SendServiceCommand(m_services.windows, service_command::NotifyWindow, m_instance->title());
}

void MainWindow::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // The flag limits firstPaint to the first show. The zero timer runs it after the show has been
    // processed.
    if (!m_firstPaintDone) {
        m_firstPaintDone = true;
        QTimer::singleShot(0, this, [this] { firstPaint(); });
    }
}

void MainWindow::firstPaint()
{
    // The instance's handle is set only once the window is shown, so messages from other starts
    // reach a live window.
    if (m_services.instance && m_instance)
        m_services.instance->setWindowHandle(m_instance->handle());
    if (m_services.visualEffects) {
        m_opacity = 0;
        // With visual effects on, the window fades in by 15 every 5 ms tick. From 0 to 255 takes
        // 17 ticks, about 85 ms.
        setWindowOpacity(0);
        connect(&m_fade, &QTimer::timeout, this, [this] {
            m_opacity = std::min(255, m_opacity + 15);
            setWindowOpacity(m_opacity / 255.0);
            if (m_opacity >= 255)
                m_fade.stop();
        });
        m_fade.start();
    }
    if (!m_services.scanTargets.empty()) {
        // Paths passed at start are taken out of the services with exchange, so they are scanned
        // only once. The 50 ms delay lets the first paint finish.
        QTimer::singleShot(50, this, [this, paths = std::exchange(m_services.scanTargets, {})] { scanChosenPaths(paths); });
    } else {
        switch (findSwitch(m_services.commandLine)) {
        case StartSwitch::StartSchedule:
            QTimer::singleShot(50, this, [this] { scheduledScan(); });
            break;
        case StartSwitch::SignatureUpdate:
            // An update-only start hides the window and quits once the update window has closed.
            hide();
            command(main_command::SignatureUpdateAndQuit);
            break;
        case StartSwitch::Scheduler:
            QTimer::singleShot(50, this, [this] { command(main_command::OpenSchedule); });
            break;
        case StartSwitch::InfectionLogs:
            QTimer::singleShot(50, this, [this] { command(main_command::OpenInfectionLogs); });
            break;
        case StartSwitch::None:
            // With no switch, the Main Screen is redrawn through the normal command path.
            command(main_command::Redraw);
            break;
        }
    }
    // With VODAZEDAD_REPORT_READY set, the wall-clock time at which the Main Screen is
    // ready (shown, painted, the command line acted on) goes to standard error, so that
    // the start can be timed from outside (bench/engine/shared_engine.sh). Posted, so
    // that it follows whatever the lines above queued.
    if (!qEnvironmentVariableIsEmpty("VODAZEDAD_REPORT_READY")) {
        // Posted with a zero delay, so it runs after the singleShot calls above have been queued.
        // The delayed ones may still fire later.
        QTimer::singleShot(0, this, [] {
            timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // Seconds and nanoseconds since the epoch, with the nanoseconds padded to nine digits.
            std::fprintf(stderr, "vodazedad: Main Screen ready at %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
            std::fflush(stderr);
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Closing during a scan cancels the scan and ignores this close. scanEnded closes the window
    // later because of m_closeAfterScan.
    if (busy()) {
        // The job ends at its next entry; the window closes once it has.
        m_closeAfterScan = true;
        m_runner->cancel();
        e->ignore();
        return;
    }
    // An update cannot be cancelled here, so the close waits for updateEnded to repeat it.
    if (updating()) {
        // The engine files are being replaced: the window closes once that has ended.
        m_closeAfterUpdate = true;
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

} // namespace vz::app

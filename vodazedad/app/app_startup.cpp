/*
 * Carries out the windowed program's start steps on the real machine. The steps build on each
 * other through the members. runningWindow opens the instance section that handOver and
 * clearWindowHandle use. writeInfoChannelValues creates the registry and settings store that
 * loadOptions and startLanguage need. loadOptions fills m_options, which loadSkin, startLanguage
 * and the later steps read. startLanguage creates the engine, the services and the guard control
 * that startEngine, runInfoChannel and runMainWindow rely on.
 */
#include "vodazedad/app/app_startup.h"

#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/records/record_location.h"
#include "common/records/scan_log.h"
#include "common/schedule/schedule_table.h"
#include "common/environment.h"
#include "outside/qel_inet/qel_inet.h"
#include "platform/services/machine_service_manager.h"
#include "platform/instance/shared_instance_section.h"
#include "platform/processes/process_identity.h"
#include "platform/registry/sqlite_registry.h"
#include "vodazedad/app/instance_window.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/app/splash_window.h"
#include "vodazedad/shell/instance_hand_over.h"
#include "vodazedad/shell/program_links.h"
#include "vodazedad/shell/scan_form.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <thread>

namespace vz::app {

namespace {

// The variables that point the programs at another registry, runtime or services
// folder are handed on to the guard service it installs, as QelAVSrv -install does.
std::vector<std::string> passedEnvironment()
{
    // Only the variables that are set and not empty are passed on, each as "NAME=value".
    std::vector<std::string> out;
    for (const char* name : { "VODAZEDAD_REGISTRY_DIR", "VODAZEDAD_RUNTIME_DIR", environment::ServicesDirVariable }) {
        std::string value = environment::variable(name);
        if (!value.empty())
            out.push_back(std::string(name) + "=" + value);
    }
    return out;
}

// A registry, runtime or services folder of its own: not the machine's installation.
bool foldersRelocated()
{
    // Any one of the three variables being set is enough to count as relocated.
    return !passedEnvironment().empty();
}

std::u16string utf16(const std::string& s)
{
    QString q = QString::fromStdString(s);
    // The length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane
    // takes two.
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}

} // namespace

AppStartup::AppStartup(std::string programFolder, std::string commandLine, std::vector<std::string> scanTargets)
    : m_programFolder(std::move(programFolder)), m_commandLine(std::move(commandLine)), m_scanTargets(std::move(scanTargets))
{
}

AppStartup::~AppStartup() = default;

std::uint32_t AppStartup::runningWindow()
{
    auto section = platform::SharedInstanceSection::open();
    if (!section) {
        // Without the section every start is a first one; the program still works.
        std::fprintf(stderr, "vodazedad: the instance section cannot be opened: %s\n", section.error().text().c_str());
        // A result of 0 reports no running window, so this start carries on as the first one.
        return 0;
    }
    // Kept for handOver and clearWindowHandle. handOver dereferences it, so it needs a section
    // opened here.
    m_section = std::move(*section);
    return runningWindowOf(*m_section, m_ownWindows);
}

bool AppStartup::handOver(std::uint32_t window, const std::string& commandLine, std::optional<std::uint32_t> command)
{
    // With scan-form paths, only the scan hand-over is tried; the command line is not handed over
    // then.
    if (!m_scanTargets.empty()) {
        auto message = encodeScanHandOver(m_scanTargets);
        if (!message) {
            // A second window would scan them, but it would also take the section from
            // the running one: the caller is told to name fewer paths instead.
            std::fprintf(stderr,
                "vodazedad: %zu paths are more than the running window takes at once (%zu bytes of names); "
                "name fewer, or the folder that holds them\n",
                m_scanTargets.size(), MaxScanHandOverBytes);
            // Returning true ends this start without a window of its own, and exitStatus then
            // reports 2.
            m_exitStatus = 2;
            return true;
        }
        if (handOverScanTo(*m_section, m_ownWindows, window, *message))
            return true;
        std::fprintf(stderr, "vodazedad: the running window did not take the paths; this start scans them itself\n");
        // false lets this start go on with a window of its own, which scans the paths from
        // m_scanTargets.
        return false;
    }
    if (handOverTo(*m_section, m_ownWindows, window, commandLine, command))
        return true;
    std::fprintf(stderr, "vodazedad: the running window could not be reached; this start goes on by itself\n");
    return false;
}

void AppStartup::writeInfoChannelValues()
{
    // The registry and the settings store made here are used by loadOptions, startLanguage and the
    // later steps.
    m_registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    m_settings = std::make_unique<SettingsStore>(*m_registry, m_ui, std::string(ProgramTitle));
    ignoreError(vz::writeInfoChannelValues(m_settings->profile()), "the information channel runs with its own defaults");
}

void AppStartup::loadOptions()
{
    // The program folder is the fallback for the installation folder, and the locale's language id
    // is the default language.
    m_options = m_settings->LoadOptions(m_programFolder, languageIdFromLocale(userLocaleName()));
    // A failure is only printed; the start goes on with the options already loaded.
    if (auto stored = m_settings->StoreMissingScanDefaults(); !stored)
        std::fprintf(stderr, "vodazedad: the scan settings could not be stored: %s\n", stored.error().text().c_str());
}

void AppStartup::loadSkin()
{
    // The device pixel ratio lets the skin's pictures match the screen's scaling. This skin serves
    // only the splash window.
    m_splashSkin = std::make_unique<SkinSet>(SkinSet::load(m_options.appDir, m_options.skin, qApp->devicePixelRatio()));
}

void AppStartup::startLanguage()
{
    auto language = LanguageManager::start(m_options.appDir, m_options.language, WindowedProgramLanguageSlots);
    installTextSource(language);
    // The id the manager wants is used for the help file's path and is passed on to the
    // information channel.
    std::string id = language->wantedId();
    // The engine is created here but started only by startEngine.
    m_engine = std::make_unique<scan::EngineSession>(m_loader, m_ui, m_options.appDir);
    m_mail = std::make_unique<MailProtection>(m_launcher, m_ui, m_options.appDir, std::string(ProgramTitle));
    m_schedules = std::make_unique<Schedules>(*m_registry, m_windows, m_ui, std::string(ProgramTitle));
    m_intervals = std::make_unique<ScheduleUpdateInterval>(*m_schedules);
    // The fields follow the order in which AppServices declares them. chooseFolder is left empty,
    // and the fields set after the brace start out with their defaults. The instance pointer is
    // null when the section could not be opened.
    m_services = std::make_unique<AppServices>(AppServices { m_options.appDir, *m_registry, *m_settings, m_ui, m_windows,
        *m_engine, m_clock, m_launcher, *m_mail, *m_schedules, *m_intervals, language, m_section.get(), id,
        helpFilePath(m_options.appDir, id, [](const std::string& p) { return files::exists(p); }), m_options.visualEffects,
        m_commandLine, [](const std::string& target) {
            // A failure is only printed; the caller of openExternally gets no result.
            if (!QProcess::startDetached("xdg-open", { QString::fromStdString(target) }))
                std::fprintf(stderr, "vodazedad: xdg-open could not be started for %s\n", target.c_str());
        },
        {} });
    m_services->scanTargets = m_scanTargets;
    m_serviceManager = platform::machineServiceManager();
    // The guard gets the service rights worked out from this process's permissions, its own folder
    // and whether the folders are relocated. It also gets the same environment that
    // foldersRelocated checks, and a pause that really sleeps.
    m_guard = std::make_unique<GuardControl>(*m_settings, m_windows, *m_serviceManager,
        windowedProgramServiceRights(platform::processMayManageServices(), files::ownProgramFolder(), foldersRelocated()), m_options.appDir,
        passedEnvironment(), [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    m_autostart = std::make_unique<platform::XdgAutostart>(platform::XdgAutostart::machineFolder());
    m_services->guard = m_guard.get();
    m_services->autostart = m_autostart.get();
    m_services->administrator = platform::processIsAdministrator();
}

void AppStartup::showSplash()
{
    SplashWindow splash(*m_splashSkin, QString::fromStdString(LocalText("splash", "Initializing Vodazedad Engine ...")));
    splash.runModal(2000);
}

bool AppStartup::startEngine()
{
    // True only when the engine's start reports 0.
    return m_engine->start(scan::ShowMessage::Yes) == 0;
}

int AppStartup::runInfoChannel()
{
    qinet_Init();
    QinetHandle h = qinet_InfoCheckCreate();
    // Without a handle the information check is skipped and the step reports 0.
    if (h == 0)
        return 0;
    // Converted because the base folder call takes a UTF-16 string.
    std::u16string folder = utf16(m_options.appDir);
    qinet_InfoCheckSetBaseFolder(h, folder.c_str());
    qinet_InfoCheckSetRegistryKey(h, QINET_HKEY_CURRENT_USER, std::string(InfoChannelKey).c_str());
    qinet_InfoCheckSetProduct(h, std::string(ProductNumber).c_str());
    qinet_InfoCheckSetProductVersion(h, std::string(ProgramVersion).c_str());
    qinet_InfoCheckSetProductEdition(h, std::string(ProgramEdition).c_str());
    qinet_InfoCheckSetProductLang(h, m_services->languageId.c_str());
    qinet_InfoCheckSetParentWindow(h, 0);
    return qinet_InfoCheckStartAllAuto(h);
}

void AppStartup::writeStartupRecord()
{
    // A startup record that cannot be written does not stop the start.
    ignoreError(records::appendScanLogEntry(records::RecordLocation(m_options.appDir), records::startupEntry(m_clock.now())),
        "a record that cannot be written is skipped");
}

void AppStartup::loadSchedules()
{
    // The update schedule's label is taken from the installed language. Each save failure is
    // printed, and the start goes on.
    auto loaded = schedule::firstLoadScheduleTable(*m_registry, LocalText(schedule::UpdateLabelKey, schedule::UpdateLabelDefault));
    for (const auto& e : loaded.saveFailures)
        std::fprintf(stderr, "vodazedad: the schedules could not be stored: %s\n", e.text().c_str());
}

void AppStartup::runMainWindow()
{
    MainWindow window(*m_services, m_quarantineFiles);
    // The user interface's dialogs have the main window as parent while it exists. The parent is
    // reset after exec, so it never points at the destroyed window.
    m_ui.setParent(&window);
    auto instance = InstanceWindow::open();
    if (instance) {
        // Recorded so clearWindowHandle can tell its own handle from one another start has written
        // since.
        m_handle = (*instance)->handle();
        window.attachInstanceWindow(std::move(*instance));
    }
    else
        std::fprintf(stderr, "vodazedad: other starts cannot reach this window: %s\n", instance.error().text().c_str());
    // Queued, so the quit happens once control returns to the event loop, not inside the signal's
    // handler.
    QObject::connect(&window, &MainWindow::quitAfterUpdate, qApp, &QApplication::quit, Qt::QueuedConnection);
    window.show();
    qApp->exec();
    m_ui.setParent(nullptr);
}

void AppStartup::clearWindowHandle()
{
    // Only our own handle is cleared: a start that found ours stale may own the section now.
    if (m_section && m_handle != 0 && m_section->windowHandle() == m_handle)
        m_section->setWindowHandle(0);
    // The engine is stopped even when the section's handle is not ours. m_engine exists only once
    // startLanguage has run.
    m_engine->stop();
}

} // namespace vz::app

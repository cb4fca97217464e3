// vodazedad-screenshots: renders every screen of the windowed program, in every shipped
// skin, to PNG files for people to look at. It runs the real program parts (engine,
// records, scans of a sample folder) in a temporary installation folder and registry.
//   vodazedad-screenshots <built installation folder> <sample folder> <output folder> [--main-states]
// With --main-states only the Main Screen's states are rendered (a quick look).
#include "common/environment.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/records/guard_record_writer.h"
#include "common/records/quarantine_index.h"
#include "common/schedule/schedule_table.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "platform/autostart/xdg_autostart.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/services/machine_service_manager.h"
#include "platform/launcher/detached_launcher.h"
#include "platform/quarantine/linux_quarantine_files.h"
#include "platform/registry/sqlite_registry.h"
#include "vodazedad/app/about_dialog.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/list_screens.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_screen.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/schedule_editor_screen.h"
#include "vodazedad/app/schedule_screen.h"
#include "vodazedad/app/scan_runner.h"
#include "vodazedad/app/splash_window.h"
#include "vodazedad/app/update_window.h"
#include "vodazedad/shell/program_links.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace vz;
using namespace vz::app;

namespace {

// No guard service runs for the screenshots: its state asks (command 10) get the word
// a picture needs, or no answer, as without a service; nothing else is delivered.
struct PictureWindows final : WindowChannel {
    std::optional<std::uint32_t> sendCopyData(std::string_view title, const std::vector<std::uint8_t>& data) override
    {
        auto command = ServiceCommand::decode(data.data(), data.size());
        const std::uint32_t word = guardWord.load();
        if (command && command->code == service_command::GuardStatus && title == ServiceWindowTitle && word != 0)
            return word;
        return std::nullopt;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return false; }
    // Asked from the Main Screen's own thread. 0: no service.
    std::atomic<std::uint32_t> guardWord { 0 };
};

struct NoLauncher final : ProgramLauncher {
    Result<void> startHidden(const std::string&, const std::vector<std::string>&, const std::string&) override
    {
        return Success {};
    }
};

bool save(QWidget& w, const QString& path)
{
    QApplication::processEvents();
    QPixmap shot = w.grab();
    if (!shot.save(path)) {
        std::fprintf(stderr, "vodazedad-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Definitions that look like a machine's real ones: many signatures, dated today.
// They are made up (random byte patterns) and compiled like any update.
bool compileManySignatures(const QString& built, const QString& work, const QString& output)
{
    QDir().mkpath(work + "/databases");
    QFile database(work + "/databases/screens.ndb");
    if (!database.open(QIODevice::WriteOnly))
        return false;
    std::uint32_t seed = 7;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 150'000; ++i) {
        QByteArray line = "Vz-Screens.Sample-" + QByteArray::number(i) + ":0:*:";
        for (int b = 0; b < 32; ++b) {
            seed = seed * 1103515245u + 12345u;
            line += hex[(seed >> 16) & 15];
        }
        database.write(line + "\n");
    }
    database.close();
    return QProcess::execute(built + "vodazedad-vdf", { "--from", work + "/databases", "--output", output }) == 0;
}

// The engine started again on other definitions, as an update does.
bool useDefinitions(scan::EngineSession& engine, const std::string& appDir, const QString& definitions)
{
    engine.stop();
    const QString installed = QString::fromStdString(appDir) + "ANTIVIR.VDF";
    QFile::remove(installed);
    return QFile::link(definitions, installed) && engine.start(scan::ShowMessage::No) == 0;
}

// The Main Screen in the three states people must tell apart at a glance, in every
// skin: protected, only the test signatures, and no guard service. "@2x" is added on a
// 2x display (QT_SCALE_FACTOR=2).
bool renderMainStates(MainWindow& window, PictureWindows& windows, scan::EngineSession& engine, Registry& registry,
    SettingsStore& settings, const std::string& appDir, const QString& built, const QString& work, const QString& out)
{
    const QString current = work + "/current.VDF";
    if (!compileManySignatures(built, work, current)) {
        std::fprintf(stderr, "vodazedad-screenshots: the made-up definitions were not compiled\n");
        return false;
    }
    const std::string location = "https://updates.example.org/vodazedad";
    ignoreError(settings.profile().writeString(settings::Settings, settings::SigPath, location), "pictures only");
    ignoreError(schedule::writeUpdateOutcome(registry, SystemClock().now(), false, ""), "pictures only");
    const std::uint32_t protecting = GuardStatusWord { true, true, true, 4 }.encode();
    const struct {
        const char* name;
        std::uint32_t guard; // 0: no service
        QString definitions;
        std::string from;
        const char* word;
    } states[] = {
        { "protected", protecting, current, location, "Active" },
        { "test-only", protecting, built + "ANTIVIR.VDF", "", "Active" },
        { "guard-down", 0, current, location, "Not protected" },
    };
    const QString suffix = qApp->devicePixelRatio() >= 2 ? "@2x" : "";
    auto* mainScreen = static_cast<MainScreen*>(window.screenWidget(screen::Main));
    const auto skins = window.skin().choice().skins;
    bool ok = true;
    for (const auto& state : states) {
        windows.guardWord = state.guard;
        ignoreError(schedule::writeDefinitionsOrigin(registry, state.from, ""), "pictures only");
        if (!useDefinitions(engine, appDir, state.definitions)) {
            std::fprintf(stderr, "vodazedad-screenshots: the engine did not start on %s\n", qPrintable(state.definitions));
            return false;
        }
        for (std::size_t s = 0; s < skins.size(); ++s) {
            window.command(command::FirstSkin + std::uint32_t(s));
            window.switchScreen(screen::Main);
            auto* guardWord = mainScreen->findChildren<LinkButton*>().at(0);
            if (!QTest::qWaitFor([&] { return guardWord->text() == state.word; }, 10'000))
                std::fprintf(stderr, "vodazedad-screenshots: the guard never said %s\n", state.word);
            ok &= save(window, out + QString::fromStdString(skins[s]).toLower() + "-main-" + state.name + suffix + ".png");
        }
    }
    window.command(command::FirstSkin);
    // The rest of the run scans with the build's own definitions.
    return useDefinitions(engine, appDir, built + "ANTIVIR.VDF") && ok;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication qtApp(argc, argv);
    const bool mainStatesOnly = argc == 5 && std::string(argv[4]) == "--main-states";
    if (argc != 4 && !mainStatesOnly) {
        std::fprintf(stderr, "usage: vodazedad-screenshots <built installation folder> <sample folder> <output folder> [--main-states]\n");
        return 2;
    }
    const QString built = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
    const QString sample = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString out = QDir(QString::fromLocal8Bit(argv[3])).absolutePath() + "/";
    QDir().mkpath(out);

    // A registry, runtime folder and installation folder of this run alone.
    QTemporaryDir temp;
    QDir(temp.path()).mkpath("registry");
    QDir(temp.path()).mkpath("run");
    QDir(temp.path()).mkpath("app/Reports");
    QDir(temp.path()).mkpath("app/Quarantine");
    ::setenv(environment::RegistryDirVariable, qPrintable(temp.path() + "/registry"), 1);
    ::setenv(environment::RuntimeDirVariable, qPrintable(temp.path() + "/run"), 1);
    const std::string appDir = (temp.path() + "/app/").toStdString();
    for (const char* name : { "SAVAPI.DLL", "AVEWIN32.DLL", "ANTIVIR.VDF", "Skins", "Translation" })
        QFile::link(built + name, QString::fromStdString(appDir) + name);

    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    QtUserInterface ui;
    ui.answerWith(MessageAnswer::Ok);
    SettingsStore settings(*registry, ui, std::string(ProgramTitle));
    settings.ReadAppDir(appDir);
    StartupOptions options = settings.LoadOptions(appDir, "en-us");
    ignoreError(settings.StoreMissingScanDefaults(), "pictures only");
    auto language = LanguageManager::start(appDir, "en-us", WindowedProgramLanguageSlots);
    installTextSource(language);
    platform::DynamicLibraryLoader loader;
    scan::EngineSession engine(loader, ui, appDir);
    if (engine.start(scan::ShowMessage::No) != 0) {
        std::fprintf(stderr, "vodazedad-screenshots: the engine did not start from %s\n", qPrintable(built));
        return 1;
    }
    // The schedule table with a scan schedule beside the update entry.
    schedule::firstLoadScheduleTable(*registry, schedule::UpdateLabelDefault);
    ScheduleTable table = schedule::loadScheduleTable(*registry);
    table[FirstScanEntry].active = true;
    table[FirstScanEntry].path = "/home/user/Documents; /home/user/Downloads";
    table[FirstScanEntry].hour = 12;
    table[FirstScanEntry].minute = 30;
    table[FirstScanEntry].dayFlags = { false, false, true, false, true, false, true, false };
    table[FirstScanEntry + 1].active = false; // a second one, switched off
    table[FirstScanEntry + 1].path = "/media/backup";
    table[FirstScanEntry + 1].hour = 20;
    table[FirstScanEntry + 1].minute = 0;
    table[FirstScanEntry + 1].dayFlags = { false, true, false, false, false, false, false, true };
    ignoreError(schedule::saveScheduleTable(*registry, table), "pictures only");

    PictureWindows windows;
    NoLauncher launcher;
    SystemClock clock;
    MailProtection mail(launcher, ui, appDir, std::string(ProgramTitle));
    Schedules schedules(*registry, windows, ui, std::string(ProgramTitle));
    ScheduleUpdateInterval intervals(schedules);
    platform::LinuxQuarantineFiles quarantineFiles;
    // The scans work on copies in the temporary folder: infected files are moved into
    // the quarantine, and nothing outside this run may be touched.
    const QString sampleCopy = temp.path() + "/sample";
    if (QProcess::execute("cp", { "-a", sample, sampleCopy }) != 0) {
        std::fprintf(stderr, "vodazedad-screenshots: cannot copy %s\n", qPrintable(sample));
        return 1;
    }
    const QString many = temp.path() + "/many";
    for (int i = 0; i < 20000; ++i) {
        QString dir = many + QString("/folder%1").arg(i / 100);
        QDir().mkpath(dir);
        QFile f(dir + QString("/document-%1.txt").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(512 + (i % 7) * 256, 'x'));
    }
    std::string scanFolder = sampleCopy.toStdString();
    AppServices services { appDir, *registry, settings, ui, windows, engine, clock, launcher, mail, schedules, intervals, language,
        nullptr, "en-us", helpFilePath(appDir, "en-us", [](const std::string&) { return false; }), false, "",
        [](const std::string&) {}, [&](const std::string&) { return std::optional<std::string>(scanFolder); } };

    // The guard control of a plain user (no service is touched) and an autostart folder of this run.
    auto serviceManager = platform::machineServiceManager();
    GuardControl guard(settings, windows, *serviceManager, ServiceRights::None, appDir, {}, [](std::chrono::milliseconds) {});
    platform::XdgAutostart autostart((temp.path() + "/xdg/autostart").toStdString());
    services.guard = &guard;
    services.administrator = true; // the records are shown; a plain user's screens come further down
    services.autostart = &autostart;

    MainWindow window(services, quarantineFiles);
    window.resize(1040, 720);
    window.show();
    QApplication::processEvents();

    // The Main Screen's states come first, before any scan, so that every run shows them alike.
    if (!renderMainStates(window, windows, engine, *registry, settings, appDir, built, temp.path(), out))
        return 1;
    if (mainStatesOnly) {
        engine.stop();
        return 0;
    }

    // A real scan of the sample folder: its report, log entries and quarantined items.
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    window.command(command::ScanFolders);
    if (!QTest::qWaitFor([&] { return finished.count() == 1; }, 120'000)) {
        std::fprintf(stderr, "vodazedad-screenshots: the sample scan did not end\n");
        return 1;
    }

    const std::string sampleReport = window.runner().lastOutcome().reportPath;
    // A detection of the guard, as the service records it.
    records::GuardRecordWriter guardRecords(records::RecordLocation(appDir), clock);
    guardRecords.recordDetection((sampleCopy + "/Downloads/invoice.pdf.exe").toStdString(), "Eicar-Test-Signature");
    // Two items no Restore File can bring back: one whose quarantined file is gone and
    // one whose former place holds another file now. They are the list's top rows.
    const records::RecordLocation location(appDir);
    const QString takenPath = sampleCopy + "/report.doc";
    QFile taken(takenPath);
    if (taken.open(QIODevice::WriteOnly))
        taken.write("a newer file of the user's");
    taken.close();
    ignoreError(records::appendQuarantineEntry(location,
                    records::quarantineEntry(clock.now(), "AV9001.QRT", "Eicar-Test-Signature", (sampleCopy + "/old/setup.exe").toStdString())),
        "pictures only");
    QFile parked(QString::fromStdString(appDir) + "Quarantine/AV9002.QRT");
    if (parked.open(QIODevice::WriteOnly))
        parked.write("quarantined");
    parked.close();
    ignoreError(records::appendQuarantineEntry(location,
                    records::quarantineEntry(clock.now(), "AV9002.QRT", "Eicar-Test-Signature", takenPath.toStdString())),
        "pictures only");
    bool ok = true;
    const std::pair<int, const char*> screens[] = {
        { screen::Scan, "scan" }, { screen::Schedule, "schedule" },
        { screen::Quarantine, "quarantine" }, { screen::Logs, "logs" }, { screen::Preferences, "preferences" },
        { screen::Report, "report" },
    };
    const auto skins = window.skin().choice().skins;
    const QString suffix = qApp->devicePixelRatio() >= 2 ? "@2x" : "";
    for (std::size_t s = 0; s < skins.size(); ++s) {
        window.command(command::FirstSkin + std::uint32_t(s));
        const QString prefix = out + QString::fromStdString(skins[s]).toLower() + "-";
        for (const auto& [id, name] : screens) {
            if (id == screen::Report) {
                // The sample's report, on the tab that lists its infected files.
                window.reportScreen()->open(sampleReport);
                window.reportScreen()->selectTab(records::ScanReportView::InfectedTab);
            }
            window.switchScreen(id);
            ok &= save(window, prefix + name + suffix + ".png");
        }
        // The schedule editor of the listed schedule.
        window.switchScreen(screen::Schedule);
        auto* schedule = static_cast<ScheduleScreenWidget*>(window.screenWidget(screen::Schedule));
        schedule->openEditor(FirstScanEntry);
        ok &= save(window, prefix + "schedule-editor" + suffix + ".png");
        schedule->editor()->dateBox()->setChecked(true); // a specific date: days and time do not apply
        ok &= save(window, prefix + "schedule-editor-date" + suffix + ".png");
        schedule->editor()->dateBox()->setChecked(false);
        // Restore File on the two items that stay, with their reasons under the list.
        window.switchScreen(screen::Quarantine);
        auto* quarantine = static_cast<QuarantineScreenWidget*>(window.screenWidget(screen::Quarantine));
        for (int i = 0; i < 2 && i < quarantine->list()->topLevelItemCount(); ++i)
            quarantine->list()->topLevelItem(i)->setCheckState(0, Qt::Checked);
        quarantine->restoreTicked();
        ok &= save(window, prefix + "quarantine-refused" + suffix + ".png");
        // What a user outside the installation's administrators sees instead of the records.
        services.administrator = false;
        for (const auto& [id, name] : { std::pair { screen::Logs, "logs" }, std::pair { screen::Quarantine, "quarantine" } }) {
            window.switchScreen(id);
            ok &= save(window, prefix + name + "-not-administrator" + suffix + ".png");
        }
        services.administrator = true;

        // The Scanning screen during a real scan of a larger folder.
        scanFolder = many.toStdString();
        QSignalSpy again(&window, &MainWindow::scanFinished);
        window.command(command::ScanFolders);
        // Mid-scan: the files bar has its range and has moved on.
        if (!QTest::qWaitFor([&] {
                auto now = window.runner().snapshot();
                return now.filesRange > 0 && now.filesPosition > now.filesRange / 5;
            }, 60'000))
            std::fprintf(stderr, "vodazedad-screenshots: the scan never got under way\n");
        QTest::qWait(150);
        ok &= save(window, prefix + "scanning" + suffix + ".png");
        window.runner().cancel();
        if (!QTest::qWaitFor([&] { return again.count() == 1; }, 60'000))
            std::fprintf(stderr, "vodazedad-screenshots: the cancelled scan did not end\n");
        scanFolder = sampleCopy.toStdString();

        AboutDialog about(window.skin(), &window);
        about.show();
        ok &= save(about, prefix + "about" + suffix + ".png");
        about.close();
        SplashWindow splash(window.skin(), QString::fromStdString(LocalText("splash", "Initializing Vodazedad Engine ...")));
        splash.show();
        ok &= save(splash, prefix + "splash" + suffix + ".png");
        splash.close();

        // The signature update's progress window: downloading, and an update that failed.
        update::FollowedUpdateProgress downloading;
        downloading.open();
        downloading.showStage(3, LocalText("upddl3", "(3/5) Downloading updates"));
        downloading.showDownload("ANTIVIR.VDF", 3'460'000, 5'120'000);
        downloading.showDownload("AVEWIN32.DLL", 410'000, std::nullopt);
        update::FollowedUpdateProgress failed;
        failed.open();
        failed.showStage(5, LocalText("upddl7", "(5/5) Error during download of updates..."));
        failed.showReason("the download of ANTIVIR.VDF failed: https://updates.example.org/vodazedad/ANTIVIR.VDF: the server answered 404");
        failed.showFailure(update::UpdateFailure::DownloadFailed);
        const std::pair<update::FollowedUpdateProgress*, const char*> updates[] = { { &downloading, "update" },
            { &failed, "update-error" } };
        for (const auto& [progress, name] : updates) {
            UpdateWindow progressWindow(window.skin(), [progress] { return progress->snapshot(); }, false);
            progressWindow.show();
            progressWindow.placeAtCorner();
            ok &= save(progressWindow, prefix + name + suffix + ".png");
            progressWindow.close();
        }
    }
    window.command(command::FirstSkin); // back to the first skin for the next run
    engine.stop();
    return ok ? 0 : 1;
}

// vodazedad-scan: the on-demand scan job on the terminal, for administrators and scripts.
#include "common/files.h"
#include "common/paths.h"
#include "common/printable_text.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/records/scan_log.h"
#include "common/settings/settings_names.h"
#include "common/settings/settings_store.h"
#include "common/text.h"
#include "platform/drives/mount_table_drives.h"
#include "platform/journal/machine_log.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/processes/proc_process_list.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/ui/console_user_interface.h"
#include "platform/ui/terminal_scan_screen.h"
#include "platform/window/unix_window_channel.h"
#include "common/environment.h"
#include "vodazedad/scan/engine_file_tester.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/scan/memory_scan.h"
#include "vodazedad/scan/scan_job.h"
#include "vodazedad/scan/scanner_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

using namespace vz;

namespace {

constexpr const char* ProgramTitle = "Vantrelo Vodazedad";

void sayError(const std::string& text)
{
    std::fprintf(stderr, "vodazedad-scan: %s\n", printableText(text).c_str());
}

// Program, engine and definitions, as --version tells them.
void printVersion(const engine::EngineInfo& info)
{
    std::printf("vodazedad-scan %s\n", VZ_PROGRAM_VERSION);
    std::printf("Engine: %d.%d.%d\n", info.major, info.minor, info.build);
    std::printf("Definitions: %d.%d.%d.%d of %04d-%02d-%02d, %u signatures\n", info.definitionsVersion[0],
        info.definitionsVersion[1], info.definitionsVersion[2], info.definitionsVersion[3], info.definitionsYear,
        info.definitionsMonth, info.definitionsDay, info.knownViruses);
}

// The listing, and a bell on standard error for each infection when asked.
class BellingObserver final : public scan::ScanObserver {
public:
    BellingObserver(scan::ScanListing& listing, bool bell) : m_listing(listing), m_bell(bell) {}
    void fileHandled(const scan::FileFinding& finding) override
    {
        m_listing.fileHandled(finding);
        if (m_bell && finding.kind == scan::FileFinding::Kind::Infection)
            std::fputc('\a', stderr);
    }
    void recordNotWritten(const Error& error) override { m_listing.recordNotWritten(error); }

private:
    scan::ScanListing& m_listing;
    bool m_bell;
};

} // namespace

int main(int argc, char** argv)
{
    auto parsed = scan::parseScannerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "vodazedad-scan: %s\n", parsed.error.c_str());
        return 2;
    }
    const scan::ScannerOptions& options = *parsed.options;
    if (options.kind == scan::ScannerOptions::Kind::Help) {
        std::fputs(scan::scannerUsage().c_str(), stdout);
        return 0;
    }

    platform::ConsoleUserInterface ui;
    platform::DynamicLibraryLoader loader;
    if (options.kind == scan::ScannerOptions::Kind::Version) {
        // The engine beside this program, and nothing else touched: no registry is
        // opened (a first one would be created), no setting read or written.
        scan::EngineSession engine(loader, ui, paths::withTrailingSeparator(files::ownProgramFolder()));
        if (engine.start(scan::ShowMessage::Yes) != 0)
            return 2;
        printVersion(engine.info());
        return 0;
    }
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    SettingsStore settings(*registry, ui, ProgramTitle);
    std::string appDir = settings.ReadAppDir(files::ownProgramFolder());
    if (appDir.empty())
        return 2;
    // Without them the scan would run with other options than the settings' defaults.
    if (auto stored = settings.StoreMissingScanDefaults(); !stored)
        sayError("the scan settings could not be stored: " + stored.error().text());
    std::string language = settings.profile().readString(settings::Options, settings::OptLanguage, "");
    installTextSource(LanguageManager::start(appDir, language, WindowedProgramLanguageSlots));

    // --move and --copy name a folder that is there, or the scan does not start.
    for (const auto& [option, folder] : { std::pair { "--move", options.moveTo }, std::pair { "--copy", options.copyTo } }) {
        if (!folder.empty() && !files::isDirectory(folder)) {
            sayError(std::string(option) + ": " + folder + " is no folder");
            return 2;
        }
    }
    if (options.detectPua)
        sayError("--detect-pua: this engine has no detection of potentially unwanted applications; the scan goes on without it");

    scan::EngineSession engine(loader, ui, appDir);
    // The limits of this run reach the engine as settings of its own, in memory: the
    // installation's settings file stays as it is.
    std::optional<files::MemoryFile> runSettings;
    if (!options.limits.empty()) {
        constexpr std::size_t MostSettingsBytes = 1u << 20; // as the engine reads it
        auto installed = files::readFileStart(appDir + "QelAv.SCH", MostSettingsBytes);
        if (!installed && installed.error().code != ENOENT) {
            sayError("the engine settings cannot be read: " + installed.error().text());
            return 2;
        }
        auto memory = files::MemoryFile::create("engine-settings");
        if (!memory || !memory->replaceContent(scan::settingsWithLimits(installed ? *installed : std::string {}, options.limits))) {
            sayError("the limits of this scan cannot be handed to the engine");
            return 2;
        }
        runSettings = std::move(*memory);
        engine.useSettingsFile(runSettings->shortPath());
    }
    if (engine.start(scan::ShowMessage::Yes) != 0)
        return 2;
    scan::EngineFileTester tester(*engine.engine());
    SystemClock clock;
    ScanStatistics totals = settings.LoadStatistics();
    scan::ScanJobState memoryState;

    if (options.kind == scan::ScannerOptions::Kind::Memory) {
        platform::TerminalScanScreen screen(stderr, nullptr, nullptr);
        platform::ProcProcessList processes;
        auto outcome = scan::runMemoryScan(
            scan::MemoryScanContext { appDir, tester, processes, screen, ui, clock, ProgramTitle }, memoryState, totals);
        settings.SaveStatistics(totals);
        std::printf("%s %ld\n%s %ld\n", LocalText("ProcessesScanned", "Processes scanned:").c_str(), outcome.processesScanned,
            LocalText("InfectionsFound", "Total Infections found:").c_str(), outcome.infections);
        return scan::scannerExitStatus({ .infections = outcome.infections });
    }

    scan::ScanJob* current = nullptr;
    // The worker may still be in a large file when the signal comes: the notice says it was heard.
    platform::TerminalScanScreen screen(
        stderr,
        [&] {
            if (!current)
                return;
            current->cancel();
            screen.printLines(stderr, "vodazedad-scan: stopping the scan\n");
        },
        [&] { return current && current->state().activeWorkers.load() == 0; });
    // -l/--log: what goes to standard output goes into the log file too.
    bool logFailed = false;
    auto toLog = [&](const std::string& lines) {
        if (options.logFile.empty() || logFailed)
            return;
        if (auto appended = files::appendText(options.logFile, lines); !appended) {
            logFailed = true; // said once; the scan goes on
            screen.printLines(stderr, "vodazedad-scan: the log file cannot be written: " + printableText(appended.error().text()) + "\n");
        }
    };
    scan::ScanListing listing(options.listing, options.json, [&](std::FILE* stream, const std::string& lines) {
        screen.printLines(stream, lines);
        if (stream == stdout)
            toLog(lines);
    });
    // --bell: a bell on standard error for each infection, as the file is listed.
    BellingObserver observer(listing, options.bell);
    scan::ScanVerdict verdict;

    platform::MountTableDrives driveTable;
    std::vector<Drive> drives = driveTable.drives();
    std::optional<std::vector<std::string>> targets;
    int scanType = records::ScanType::Folder;
    bool runs = true;
    std::optional<int> action = options.action;
    std::optional<files::OpenedFile> standardInput;
    if (options.kind == scan::ScannerOptions::Kind::Command) {
        auto t = scan::targetsFor(options.command, drives);
        targets = t.targets;
        scanType = t.scanType;
        runs = t.runs;
    } else if (options.kind == scan::ScannerOptions::Kind::StandardInput) {
        // A private copy, tested and never acted on: there is no file to clean or move.
        auto copy = files::copyToUnnamedTemporaryFile(0, [] { return platform::TerminalScanScreen::interruptPending(); });
        if (!copy) {
            if (copy.error().code == ECANCELED) {
                std::printf("%s\n", LocalText("ScanAbort", "Scanning aborted by user").c_str());
                return scan::scannerExitStatus({ .aborted = true });
            }
            sayError("standard input: " + copy.error().text());
            return 2;
        }
        standardInput = std::move(*copy);
        listing.setStandardInputPath(standardInput->shortPath());
        screen.showPathAs(standardInput->shortPath(), "stdin");
        targets.emplace(1, standardInput->shortPath());
        action = 3; // none
    } else {
        // Records name files by their full paths: a restore from the quarantine must not
        // depend on the folder the scanner was started in. A target that is missing or no
        // file or folder is listed as an error, counted, and the others are scanned.
        targets.emplace();
        std::vector<std::string> named = options.paths;
        for (const auto& list : options.fileLists) {
            auto lines = files::readLines(list);
            if (!lines) {
                sayError("the file list cannot be read: " + lines.error().text());
                return 2;
            }
            for (auto& line : *lines)
                if (!line.empty())
                    named.push_back(std::move(line));
        }
        for (const auto& p : named) {
            auto st = files::status(p);
            // A link named as a target is followed unless its level says never.
            if (auto own = files::status(p, files::FollowLinks::No); st && own && own->kind == files::FileKind::Symlink) {
                const int level = st->kind == files::FileKind::Directory ? options.followFolderLinks : options.followFileLinks;
                if (level == 0) {
                    observer.fileHandled(scan::FileFinding { scan::FileFinding::Kind::Skipped, p, {},
                        LocalText("linknotfollowed", "Symbolic link: not followed"), records::RecordCode::InfectionLeft });
                    continue;
                }
            }
            std::string reason;
            if (!st)
                reason = st.error().code == ENOENT ? "No such file or folder" : st.error().text();
            else if (st->kind != files::FileKind::Regular && st->kind != files::FileKind::Directory)
                reason = "Not a regular file";
            if (!reason.empty()) {
                observer.fileHandled(scan::FileFinding { scan::FileFinding::Kind::Problem, p, {}, reason, records::RecordCode::Problem });
                ++verdict.missingTargets;
                continue;
            }
            targets->push_back(paths::absolute(p, files::currentFolder()));
        }
        runs = !targets->empty();
    }

    // A user outside the installation's administrators scans all the same, unrecorded.
    if (runs && !files::mayWrite(appDir + "Reports"))
        listing.recordsAreNotThisUsers();

    scan::ScanJobOutcome outcome;
    platform::MachineLog machineLog("vodazedad-scan");
    if (runs) {
        platform::UnixWindowChannel windows(environment::runtimeFolder());
        std::function<bool(const std::string&, bool)> excluded;
        if (!options.exclusions.empty())
            excluded = [&options](const std::string& path, bool isFolder) { return options.exclusions.excluded(path, isFolder); };
        scan::ScanJobContext context { appDir, settings.profile(), tester, screen, ui, windows, clock, drives,
            scan::ProtectedFiles(scan::SystemFolder, files::activeSwapFiles()), ProgramTitle, action, &observer, excluded, {}, &machineLog };
        // Scan commands keep to their drives; named folders follow --cross-fs.
        if (options.kind == scan::ScannerOptions::Kind::Paths)
            context.crossFileSystems = options.crossFileSystems;
        context.followedLinks = { options.followFileLinks == 2, options.followFolderLinks == 2 };
        if (!standardInput) {
            context.moveInto = options.moveTo;
            context.copyInto = options.copyTo;
        }
        scan::ScanJob job(std::move(context));
        current = &job;
        outcome = job.run(targets, scanType, totals);
        current = nullptr;
        settings.SaveStatistics(totals);
    }
    if (options.kind == scan::ScannerOptions::Kind::Command && options.command == scan::ScanCommand::EntireSystem)
        ignoreError(settings.profile().writeString(settings::Options, settings::LastFullScan, stamps::registryStamp(clock.now())),
            "the date of the last full scan only feeds a reminder");

    // A scan stopped before its first file still counts as stopped.
    outcome.aborted = outcome.aborted || screen.interrupted();
    scan::ScanTotals summary { outcome.filesHandled, outcome.infections, outcome.removed, outcome.warnings + verdict.missingTargets,
        listing.recordsNotWritten(), outcome.aborted, outcome.elapsedMs / 1000,
        !outcome.reportPath.empty() && files::exists(outcome.reportPath) ? outcome.reportPath : std::string {}, outcome.overLimits,
        listing.leftAlone() };
    std::string closing;
    if (options.json)
        closing = scan::jsonSummary(summary, listing.findings(), [&](const std::string& p) { return listing.shownPath(p); });
    else if (options.summary && options.listing != scan::Listing::Quiet)
        closing = scan::textSummary(summary);
    std::fputs(closing.c_str(), stdout);
    toLog(closing);

    verdict.infections = outcome.infections;
    verdict.warnings = outcome.warnings;
    verdict.aborted = outcome.aborted;
    // Records this user may not write were said before the scan; they spoil no result.
    if (!listing.recordsExpectedUnwritten())
        verdict.recordsNotWritten = std::max(listing.recordsNotWritten(), outcome.recordFailures);
    return scan::scannerExitStatus(verdict);
}

#include "service/host/guard_service.h"

#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/printable_text.h"
#include "common/schedule/update_state.h"
#include "common/service_command.h"
#include "service/mail/engine_file_tester.h"
#include "service/mail/mail_request.h"
#include "service/mail/mail_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace vz::service {

namespace {

constexpr std::string_view kCaption = "QelAVSrv";

std::string asFolder(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::uint32_t milliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

// The guard as the mail scan switches it: the service's flag and the driver.
class MailGuard final : public mail::GuardPort {
public:
    MailGuard(std::atomic<bool>& flag, DriverLink& link)
        : m_flag(flag)
        , m_link(link)
    {
    }
    bool guardFlag() const override { return m_flag.load(); }
    void setGuardFlag(bool on) override { m_flag.store(on); }
    void sendGuardOff() override
    {
        if (!m_link.guardOff())
            std::fputs("QelAVSrv: the driver refused guard-off for a mail scan\n", stderr);
    }
    void sendGuardOn() override
    {
        if (!m_link.guardOn())
            std::fputs("QelAVSrv: the driver refused guard-on after a mail scan\n", stderr);
    }

private:
    std::atomic<bool>& m_flag;
    DriverLink& m_link;
};

// The process id of a driver process tag "comm:pid" (a comm may hold ":" itself).
std::int32_t processIdOf(std::string_view tag)
{
    const std::size_t colon = tag.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= tag.size() || tag.size() - colon > 11)
        return 0;
    std::int64_t pid = 0;
    for (char c : tag.substr(colon + 1)) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid <= 0x7FFFFFFF ? static_cast<std::int32_t>(pid) : 0;
}

const char* describe(mail::MailScanOutcome::Disposition disposition)
{
    using Disposition = mail::MailScanOutcome::Disposition;
    switch (disposition) {
    case Disposition::NotOpened: return "not opened";
    case Disposition::Deleted: return "clean, deleted";
    case Disposition::Rewritten: return "infected, rewritten";
    case Disposition::NotScanned: return "not scanned wholly, left unchanged";
    case Disposition::LeftUnchanged: return "left unchanged";
    case Disposition::Checked: return "checked";
    case Disposition::Kept: return "clean, kept";
    }
    return "?";
}

} // namespace

GuardService::GuardService(GuardServicePorts ports, GuardServiceOptions options)
    : m_ports(std::move(ports))
    , m_options(std::move(options))
    , m_hub(m_ports.agents,
          AgentHub::Handlers {
              [this](AgentId agent, const AgentPeer& peer, std::uint32_t menuId) { return trayCommand(agent, peer, menuId); },
              [this](std::uint32_t launchId, AgentId agent, std::optional<std::uint32_t> errorCode) { launchEnded(launchId, agent, errorCode); } })
    , m_ui(m_hub, m_ports.ui)
    , m_settings(m_ports.registry, m_ui, std::string(kCaption))
    , m_link(m_ports.driver, m_ports.services, m_ui, m_ports.pause)
    , m_scheduler(m_ports.registry, m_ports.clock, static_cast<SessionLauncher&>(*this),
          m_ports.startProgram ? static_cast<UpdateStarter*>(this) : nullptr)
    , m_exclusions(m_ports.programs, m_ports.processUsers)
{
}

GuardService::~GuardService() = default;

void GuardService::readGuardFlag()
{
    setGuardWanted(m_settings.ReadGuardActive("1") == "1");
}

void GuardService::setGuardWanted(bool on)
{
    m_guardFlag.store(on);
}

bool GuardService::guardWanted() const
{
    return m_guardFlag.load();
}

bool GuardService::startEngine()
{
    const auto paths = engine::EnginePaths::inFolder(m_installationFolder);
    int result = 0;
    for (int attempt = 1; attempt <= kEngineAttempts; ++attempt) {
        auto started = engine::ScanEngine::start(m_ports.libraries, paths);
        if (started) {
            {
                std::lock_guard shared(m_engineShare);
                m_engine = std::move(*started);
            }
            // Started again after it was gone: it may test with other definitions or
            // settings than the engine that found files clean before.
            forgetCleanFiles("a new start of the engine");
            return true;
        }
        result = started.error().code;
        // 2: the definitions are being replaced; the engine is asked again.
        if (result != 2 || attempt == kEngineAttempts)
            break;
        m_ports.pause(kEngineRetryPause);
    }
    char text[512];
    std::snprintf(text, sizeof text, "%s %u (%d)", LocalText("initerror", "Error initializing AV-Engine").c_str(), milliseconds(), result);
    m_ui.messageBox(text, kCaption, MessageIcon::Error, MessageButtons::Ok);
    return false;
}

void GuardService::startSharedEngine()
{
    if (!m_ports.sharedEngine)
        return;
    std::lock_guard lock(m_sharedEngineMutex);
    auto started = m_ports.sharedEngine->start(m_installationFolder);
    m_sharedEnginePid.store(started ? m_ports.sharedEngine->processId() : 0);
    if (started)
        std::fputs("QelAVSrv: the shared engine serves the scans of every program\n", stderr);
    else
        std::fprintf(stderr, "QelAVSrv: the shared engine did not start (%s); each program loads an engine of its own\n", started.error().detail.c_str());
}

void GuardService::renewSharedEngine()
{
    if (!m_ports.sharedEngine)
        return;
    std::lock_guard lock(m_sharedEngineMutex);
    if (!m_ports.sharedEngine->running())
        return;
    auto reloaded = m_ports.sharedEngine->reload();
    if (!reloaded)
        std::fprintf(stderr, "QelAVSrv: the shared engine keeps its definitions: %s (%d)\n", reloaded.error().detail.c_str(), reloaded.error().code);
}

void GuardService::restartSharedEngine()
{
    if (!m_ports.sharedEngine)
        return;
    {
        // Held by a reload under way on the reloader's thread: the engine runs then,
        // and this thread, which answers the guard's requests, does not wait for it.
        std::unique_lock lock(m_sharedEngineMutex, std::try_to_lock);
        if (!lock.owns_lock() || m_ports.sharedEngine->running())
            return;
    }
    if (m_engineRestart.joinable())
        return; // one is being started already
    std::fputs("QelAVSrv: the shared engine is not running; it is started again\n", stderr);
    // On a thread of its own: a load of real-size definitions takes seconds, and the
    // new server's first opens are asked about on this thread, which must go on
    // answering (a wait here for its word would wait on itself).
    m_engineRestarted.store(false);
    m_engineRestart = std::thread([this] {
        startSharedEngine();
        m_engineRestarted.store(true);
    });
}

void GuardService::sharedEngineRestarted()
{
    if (!m_engineRestart.joinable() || !m_engineRestarted.load())
        return;
    m_engineRestart.join();
    leaveSharedEngineAlone();
}

void GuardService::leaveSharedEngineAlone()
{
    if (!m_ports.sharedEngine || !m_link.linked())
        return;
    // By the pid kept apart: a reload under way holds the engine's mutex for seconds.
    const std::int32_t engine = m_sharedEnginePid.load();
    if (engine == 0 || m_link.leaveChildAlone(engine))
        return;
    std::fputs("QelAVSrv: the daemon does not leave the shared engine's opens alone; it is stopped, and every program loads an engine of its own\n", stderr);
    std::lock_guard lock(m_sharedEngineMutex);
    m_ports.sharedEngine->stop();
    m_sharedEnginePid.store(0);
}

bool GuardService::run()
{
    readGuardFlag();
    m_installationFolder = m_settings.ReadAppDir(m_options.programFolder);
    std::fprintf(stderr, "QelAVSrv: starting; installation folder %s, guard %s\n", m_installationFolder.c_str(), guardFlag() ? "on" : "off");
    m_scheduler.loadTableAtStart();

    startSharedEngine();
    bool started = startEngine();
    // Should the daemon die, its watch is kept and the opens meanwhile answered here.
    m_link.answerWhileAway(DriverConnection::WatchRules {
        [this](files::HeldFile& file, std::int32_t openerPid) { return answerAtOnceWhileAway(file, openerPid); },
        [this](files::HeldFile& file, std::int32_t) { return testWhileAway(file); } });
    m_reloader = std::make_unique<EngineReloader>(
        m_ports.libraries, engine::EnginePaths::inFolder(m_installationFolder), [this] { renewSharedEngine(); });
    if (started) {
        m_records = std::make_unique<records::GuardRecordWriter>(records::RecordLocation(m_installationFolder), m_ports.clock);
        m_verdicts = std::make_unique<OnAccessVerdicts>(
            [this] { return m_engine; }, m_link, *m_records, static_cast<AlertPort&>(*this), m_ui);
        m_testWorkers = std::make_unique<TestWorkers>(engine::ResultFlag::Error);
        m_verdicts->runTestsWith([this](std::int32_t openerPid, std::function<int()> test) { return runTest(openerPid, std::move(test)); });
        m_verdicts->onDetection([this](const DetectionReport& report) { tellDetection(report); });
        m_driveList = m_ports.drives.drives();
        started = m_link.start(m_installationFolder + "QelAVMon", m_options.daemonEnvironment, logicalDriveMask(m_driveList),
            m_options.daemonArguments);
    }
    if (started)
        leaveSharedEngineAlone();
    if (started) {
        m_excluded.installation = lowerCase(m_installationFolder);
        m_excluded.programs = asFolder(m_installationFolder);
        auto language = LanguageManager::start(m_installationFolder, m_settings.ReadMachineLanguage(), ServiceLanguageSlots);
        installTextSource(language);
        if (!m_settings.WriteShellMenuText(LocalText("shellmenutext", "Scan with Vantrelo Vodazedad"))) {
            // The value only feeds a context-menu entry outside this system.
        }
        std::fprintf(stderr, "QelAVSrv: guarding %zu drives\n", m_driveList.size());
        // The scheduler's timer: a tick every 30 s between the waits, late rather
        // than never while a request or a mail scan holds the thread.
        m_nextTick = m_ports.clock.tickMs() + SchedulerRunner::TickInterval.count();
        while (!m_quit.load()) {
            serveBetweenRequests();
            if (m_quit.load())
                break;
            if (m_link.broken()) {
                relinkDaemon();
                continue;
            }
            if (m_link.waitForRequest(kRequestWait))
                serveDriverRequest();
        }
    }
    m_link.stop();
    if (m_engineRestart.joinable())
        m_engineRestart.join();
    // Tests still running end first: they hold the engine.
    m_testWorkers.reset();
    // A load under way finishes first; the shared engine goes after every handle of ours.
    m_reloader.reset();
    {
        std::lock_guard shared(m_engineShare);
        m_engine.reset();
    }
    if (m_ports.sharedEngine) {
        std::lock_guard lock(m_sharedEngineMutex);
        m_ports.sharedEngine->stop();
        m_sharedEnginePid.store(0);
    }
    std::fprintf(stderr, "QelAVSrv: stopped\n");
    return started;
}

std::int32_t GuardService::decide(DriverRequest& request)
{
    // Let through untested: the next open of the file is asked about again.
    if (!guardFlag() || !m_verdicts)
        return kAnswerAllowUnexamined;
    // The running on-demand scan reads every file of its folder: its own opens are not
    // tested again. Everyone else's opens there are.
    const std::int32_t openerPid = request.openerPid != 0 ? request.openerPid : processIdOf(request.processTag);
    if (m_onDemandScanner != 0 && openerPid == m_onDemandScanner)
        return kAnswerAllowUnexamined;
    // Read again for every request: the daemon's letters change as drives come and go
    // (read from its file only when that changed).
    m_driveList = m_ports.drives.drives();
    std::optional<std::string> path = nativePathOf(request.name, m_driveList);
    // The file the program opened, where it stands now, decides the folder tests.
    if (request.file) {
        if (auto location = files::locateHeldFile(*request.file))
            path = location->realPath;
    }
    // Let through untested, below too: 1 would tell the driver the file is clean.
    if (!path && !request.file)
        return kAnswerAllowUnexamined;
    const std::string shown = path.value_or(request.name);
    // Not tested: moved or linked out of the excluded folder, the same file is.
    if (m_exclusions.inExcludedFolder(shown, m_excluded))
        return kAnswerAllowUnexamined;
    // The installation's own programs run by root: the file is not examined for the
    // next opener.
    if (m_exclusions.runsInstallationProgram(openerPid, m_excluded.programs))
        return kAnswerAllowUnexamined;
    // A shortened name leads to no file, or to another one (a folder named like the
    // mark could hold a harmless decoy): without the opened file it is never tested
    // by its path.
    if (!request.file && isShortenedDriverName(request.name)) {
        std::fprintf(stderr, "QelAVSrv: not tested, its name is too long to reach it by: %s\n", printableText(shown).c_str());
        return kAnswerAllowUnexamined;
    }
    const std::optional<AgentId> target = m_ui.target();
    const std::int32_t answer = m_verdicts->scanAndAlert(shown, openerPid, std::move(request.file));
    // The alert's agent got the messages of its choice; later ones go where they went
    // before (an alert this one was asked about in keeps its agent).
    m_ui.setTarget(target);
    return answer;
}

void GuardService::serveDriverRequest()
{
    m_link.handleRequest([this](DriverRequest& request) { return decide(request); });
}

std::optional<bool> GuardService::answerAtOnceWhileAway(files::HeldFile& file, std::int32_t openerPid) const
{
    // The shared engine's own opens (its temporary files) pass: the tests wait for it.
    // So does what root alone can change: the machine's programs, and the daemon's own
    // start, must not wait for it.
    if ((openerPid != 0 && openerPid == m_sharedEnginePid.load()) || file.keptByRoot())
        return true;
    return std::nullopt;
}

bool GuardService::testWhileAway(files::HeldFile& file) const
{
    std::shared_ptr<engine::ScanEngine> engine;
    {
        std::lock_guard shared(m_engineShare);
        engine = m_engine;
    }
    if (!engine)
        return true;
    engine::FileTestRecord record {};
    const std::string path = file.shortPath();
    std::memcpy(record.filePath, path.c_str(), std::min(path.size(), sizeof record.filePath - 1));
    record.options = kOnAccessTestOptions;
    const int flags = engine->testFile(record);
    if ((flags & engine::ResultFlag::Virus) == 0 || record.hasVirusName == 0)
        return true;
    const auto name = file.currentName();
    std::fprintf(stderr, "QelAVSrv: refused %s while the daemon was away: %.*s\n", name ? name->c_str() : "a file",
        static_cast<int>(strnlen(record.virusName, sizeof record.virusName)), record.virusName);
    return false;
}

std::optional<int> GuardService::runTest(std::int32_t openerPid, std::function<int()> test)
{
    // By the opener's user: one user's files never take every worker. An opener gone
    // already counts as a user of its own.
    constexpr std::uint32_t kUserUnknown = 0xFFFFFFFF;
    const std::shared_ptr<TestWorkers::Test> running =
        m_testWorkers->submit(m_ports.processUsers.userOf(openerPid).value_or(kUserUnknown), std::move(test));
    if (std::optional<int> done = running->waitFor(kTestTurn))
        return done;
    const std::uint64_t deadline = m_ports.clock.tickMs() + static_cast<std::uint64_t>((kTestBudget - kTestTurn).count());
    if (m_testsAside >= kMaxTestsAside)
        return running->waitFor(kTestBudget - kTestTurn);
    // Its open is set aside: the driver asks about the next ones, which are served here
    // meanwhile, as while an alert waits.
    if (!m_link.hold()) {
        // Not set aside (the request is over, or the daemon is gone): nothing waits on it.
    }
    ++m_testsAside;
    std::optional<int> done;
    while (!(done = running->waitFor(std::chrono::milliseconds(0))) && !m_quit.load() && m_ports.clock.tickMs() < deadline) {
        serveBetweenRequests();
        if (m_link.broken()) {
            relinkDaemon();
            continue;
        }
        if (m_link.waitForRequest(kAlertLook))
            serveDriverRequest();
    }
    --m_testsAside;
    return done;
}

void GuardService::relinkDaemon()
{
    const std::uint64_t now = m_ports.clock.tickMs();
    if (m_linkLostAt == 0) {
        m_linkLostAt = now != 0 ? now : 1;
        m_nextRelink = now;
        std::fputs("QelAVSrv: the interception daemon QelAVMon has gone away; the guard is not protecting until it is back\n", stderr);
        // The tray and the Main Screen say so before the daemon is loaded again.
        checkProtection();
        publishTrayState();
    }
    if (now < m_nextRelink) {
        // The window's commands, the agents and the timer are served between the waits.
        std::this_thread::sleep_for(std::min(kRequestWait, std::chrono::milliseconds(m_nextRelink - now)));
        return;
    }
    m_driveList = m_ports.drives.drives();
    if (!m_link.relink(logicalDriveMask(m_driveList))) {
        m_nextRelink = m_ports.clock.tickMs() + static_cast<std::uint64_t>(kRelinkPause.count());
        return;
    }
    std::fprintf(stderr, "QelAVSrv: QelAVMon is back and guarding %zu drives, %llu ms after it went away\n", m_driveList.size(),
        static_cast<unsigned long long>(m_ports.clock.tickMs() - m_linkLostAt));
    m_linkLostAt = 0;
    // A daemon started again knows nothing of the shared engine.
    leaveSharedEngineAlone();
    checkProtection();
    publishTrayState();
}

// Files found clean before are tested again: this service's note of the last one, and
// the driver's (the kernel's marks of clean files), which a guard-on clears. The guard
// is on in the driver whenever the daemon is linked.
void GuardService::forgetCleanFiles(const char* after)
{
    if (m_verdicts)
        m_verdicts->forgetCleanFiles();
    if (m_link.linked() && !m_link.guardOn())
        std::fprintf(stderr, "QelAVSrv: the driver refused guard-on after %s; files it found clean before may pass untested\n", after);
}

void GuardService::adoptReloadedEngine()
{
    if (!m_reloader)
        return;
    auto loaded = m_reloader->take();
    if (!loaded)
        return;
    if (!*loaded) {
        std::fprintf(stderr, "QelAVSrv: the new definitions did not load (%d); the engine keeps the ones it has\n", loaded->error().code);
        return;
    }
    // The old engine goes here, between two requests, on the thread that tests with it
    // (a test running on a worker or for the kept watch keeps it until it is done).
    {
        std::lock_guard shared(m_engineShare);
        m_engine = std::move(loaded->value());
    }
    forgetCleanFiles("new definitions");
    const engine::EngineInfo info = m_engine->info();
    std::fprintf(stderr, "QelAVSrv: switched to the new definitions of %04d-%02d-%02d, %u signatures\n", info.definitionsYear,
        info.definitionsMonth, info.definitionsDay, info.knownViruses);
}

void GuardService::startUpdate(const std::string& location)
{
    if (updateRunning())
        return;
    const std::string program = m_installationFolder + "vodazedad-update";
    m_updateTriedBefore = schedule::readUpdateState(m_ports.registry).lastTry;
    m_updateRunning = m_ports.startProgram({ program, "--from", location });
    std::fprintf(stderr, "QelAVSrv: %s the signature update from %s\n", m_updateRunning ? "started" : "could not start",
        printableText(location).c_str());
}

bool GuardService::updateRunning()
{
    if (m_updateRunning) {
        if (const std::optional<int> exitCode = m_updateRunning()) {
            m_updateRunning = nullptr;
            updateEnded(*exitCode);
        }
    }
    return m_updateRunning != nullptr;
}

GuardStatusWord GuardService::status()
{
    GuardStatusWord word;
    word.guardOn = guardFlag();
    word.engineLoaded = m_engine != nullptr;
    word.daemonLinked = m_link.linked();
    word.fileSystems = word.daemonLinked ? static_cast<std::uint32_t>(m_driveList.size()) : 0;
    return word;
}

std::uint32_t GuardService::handleCommand(const ReceivedCommand& received)
{
    const std::uint32_t code = received.command.code;
    if (!mayRun(code, received.sender, m_options.administrators)) {
        std::fprintf(stderr, "QelAVSrv: refused command %u from uid %u (process %d): not an administrator\n", code, received.sender.uid,
            static_cast<int>(received.sender.pid));
        return 0;
    }
    // A switch, a released or a reloaded engine shows in the tray at once.
    if (code == service_command::GuardOn || code == service_command::GuardOff || code == service_command::ReleaseEngine
        || code == service_command::ReloadEngine)
        m_nextProtectionCheck = 0;
    switch (code) {
    case service_command::GuardOn:
    case service_command::GuardOff:
        readGuardFlag();
        std::fprintf(stderr, "QelAVSrv: guard %s\n", guardFlag() ? "on" : "off");
        return 0;
    case service_command::ScanFolder:
        // The scan's own process is left out, never its folder for everyone.
        m_onDemandScanner = received.command.payload.empty() ? 0 : static_cast<std::int32_t>(received.sender.pid);
        if (!m_link.setOnDemandFolder(received.command.payload))
            m_ui.messageBox("Couldn't access device driver", kCaption, MessageIcon::Error, MessageButtons::Ok);
        return 0;
    case service_command::NotifyWindow:
        m_notifyWindow = received.command.payload;
        return 0;
    case service_command::SchedulesChanged:
        m_scheduler.loadTable();
        return 0;
    case service_command::ReleaseEngine:
        // Files are replaced by a rename, so the loaded engine stays whole: it keeps
        // testing every open until the new definitions have loaded (command 7).
        std::fputs("QelAVSrv: new definitions are being installed; the engine keeps testing until they have loaded\n", stderr);
        return 0;
    case service_command::ReloadEngine:
        // On this thread: the daemon must leave a new engine's opens alone before the
        // guard's handle reaches it.
        restartSharedEngine();
        if (!m_engine) {
            if (!startEngine())
                std::fputs("QelAVSrv: the engine did not start again; nothing is tested until it does\n", stderr);
        } else if (m_reloader) {
            m_reloader->request();
            std::fputs("QelAVSrv: loading the new definitions beside the running engine\n", stderr);
        }
        readGuardFlag();
        return 0;
    case service_command::ScanMail:
        return scanMail(received);
    case service_command::Quit:
        quit();
        return 1;
    case service_command::GuardStatus:
        return status().encode();
    default:
        return 0;
    }
}

std::uint32_t GuardService::scanMail(const ReceivedCommand& received)
{
    const std::string& path = received.command.payload;
    // The path came from another process: logged escaped, so it forges no log line.
    const std::string shown = printableText(path);
    if (!m_engine) {
        std::fprintf(stderr, "QelAVSrv: mail %s not scanned: the engine is released\n", shown.c_str());
        return 0;
    }
    MailGuard guard(m_guardFlag, m_link);
    mail::EngineFileTester tester(*m_engine);
    mail::MailScan scan(guard, tester, m_ports.atoms, m_options.mailScratchFolder);
    std::unique_ptr<mail::MessageFiles> files = m_ports.messageFilesFor(received.sender);
    scan.setMessageFiles(*files);
    mail::MailRequest request(scan);
    request.run(path);
    const mail::MailScanOutcome& outcome = request.outcome();
    std::fprintf(stderr, "QelAVSrv: mail %s from uid %u: %s%s%s\n", shown.c_str(), received.sender.uid, describe(outcome.disposition),
        outcome.infected ? ", virus " : "", outcome.infected ? printableText(outcome.lastVirusName).c_str() : "");
    for (const std::string& problem : outcome.problems)
        std::fprintf(stderr, "QelAVSrv:   %s\n", printableText(problem).c_str());
    // Only quit answers TRUE: the interceptor learns the outcome from the atom and
    // the file.
    return 0;
}

} // namespace vz::service

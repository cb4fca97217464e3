#pragma once

#include "common/system_log.h"
#include "common/atom_table.h"
#include "common/date_time.h"
#include "common/drives.h"
#include "common/engine/scan_engine.h"
#include "common/engine/shared_engine_host.h"
#include "common/engine/shared_library.h"
#include "common/records/guard_record_writer.h"
#include "common/registry.h"
#include "common/service_manager.h"
#include "common/settings/settings_store.h"
#include "common/user_interface.h"
#include "service/driver_link/driver_link.h"
#include "service/mail/mail_ports.h"
#include "service/scheduler/scheduler_runner.h"
#include "service/host/command_window.h"
#include "service/host/engine_reloader.h"
#include "service/verdicts/driver_names.h"
#include "service/verdicts/guard_exclusions.h"
#include "service/verdicts/on_access_verdicts.h"
#include "service/verdicts/test_workers.h"
#include "service/verdicts/process_programs.h"
#include "service/session/agent_hub.h"
#include "service/session/process_users.h"
#include "service/session/session_user_interface.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace vz::service {

// What the service runs on; the program wires the machine's adapters in.
struct GuardServicePorts {
    Registry& registry;
    UserInterface& ui;
    SharedLibraryLoader& libraries;
    DriverConnection& driver;
    ServiceManager& services;
    const DriveTable& drives;
    CommandWindow& window;
    const Clock& clock;
    Pause pause;
    AtomTable& atoms;
    // The session agents' connections; null when there is no agent window.
    AgentTransport* agents;
    const ProcessUsers& processUsers;
    // Posts the tray's notices to the windowed program's window.
    WindowChannel& notices;
    // The message file of a mail request, reached with its sender's rights.
    std::function<std::unique_ptr<mail::MessageFiles>(const CommandSender&)> messageFilesFor;
    // Starts a program of the installation beside the service (the signature update);
    // answers a probe that gives its exit code once it ended (nothing while it runs).
    // Null: updates are left to the windowed program in a session.
    std::function<std::function<std::optional<int>()>(const std::vector<std::string>& argv)> startProgram;
    // The programs processes run: the installation's own are left alone.
    const ProcessPrograms& programs;
    // The machine's shared engine, started with the service and told of new
    // definitions; null: every program loads an engine of its own.
    engine::SharedEngineHost* sharedEngine = nullptr;
    // The machine's log (journal or syslog): detections, refused opens, failed
    // updates. Null: the service's own log and records only.
    SystemLog* systemLog = nullptr;
};

struct GuardServiceOptions {
    std::string programFolder;                     // the folder of the service's own program
    std::vector<std::string> daemonEnvironment;    // "NAME=value" for the interception daemon
    std::vector<std::string> daemonArguments;      // its command line after the program
    std::optional<std::uint32_t> administrators;   // the installation's administrators' group
    std::string mailScratchFolder = "/tmp";        // holds each mail request's private folder
};

// The guard service's main thread: start-up in order, the request loop that serves
// the window's commands, the session agents and the driver's requests, and the
// shutdown. The agents show the tray, the alert and the message boxes, and start the
// windowed program in their sessions.
class GuardService final : private AlertPort, private SessionLauncher, private UpdateStarter {
public:
    static constexpr int kEngineAttempts = 25;
    // How long an alert waits for its answer before the preset choice stands.
    static constexpr std::chrono::milliseconds kAlertAnswerTime { 120'000 };
    // While an alert waits, the service looks in turn at the driver's requests and at
    // the agents, this long each.
    static constexpr std::chrono::milliseconds kAlertLook { 10 };
    // The windowed program's notices after a switch in the tray.
    static constexpr std::uint32_t kNoticeGuardSwitched = 1175;
    static constexpr std::uint32_t kNoticeUpdatesSwitched = 1176;
    static constexpr std::chrono::milliseconds kEngineRetryPause { 5000 };
    static constexpr std::chrono::milliseconds kRequestWait { 100 };
    // A test not done within its turn has its open set aside, and the loop goes on
    // with the other opens meanwhile; one not done within its budget (the time the
    // driver gives an unanswered open) lets its open through untested.
    static constexpr std::chrono::milliseconds kTestTurn { 20 };
    static constexpr std::chrono::milliseconds kTestBudget { 10'000 };
    // Tests set aside at once; beyond them the next long test is waited for whole.
    static constexpr int kMaxTestsAside = 8;
    // How often the tray's "protecting" is asked of the daemon between switches: not
    // at every request, since each ask is a round trip to the daemon.
    static constexpr std::chrono::milliseconds kProtectionCheck { 2000 };
    // After a failed attempt to bring the daemon back, the next one.
    static constexpr std::chrono::milliseconds kRelinkPause { 1000 };

    GuardService(GuardServicePorts ports, GuardServiceOptions options);
    ~GuardService();

    // Runs until quit; false when start-up failed (its message has been shown).
    bool run();
    // From any thread (the stop control, a signal): the loop ends within 100 ms.
    void quit() { m_quit.store(true); }

    // What tests look at.
    bool guardFlag() const { return m_guardFlag.load(); }
    const std::string& installationFolder() const { return m_installationFolder; }

    std::uint32_t handleCommand(const ReceivedCommand& received);
    // The guard's real state, as command 10 answers it and the tray shows it.
    GuardStatusWord status();

private:
    bool startEngine();
    // Starts the shared engine before the service's own handle looks for it.
    void startSharedEngine();
    // Before the service's handle loads new definitions: the shared engine switches
    // to them first, so that the handle finds them. On the reloader's thread.
    void renewSharedEngine();
    // Starts the shared engine again when it ended (for the next handles).
    void restartSharedEngine();
    // A restart finished: the daemon leaves the new server's opens alone.
    void sharedEngineRestarted();
    // Has the daemon leave the shared engine's opens alone: it tests the guard's files,
    // and an open it made meanwhile (libclamav's temporary files) would wait for this
    // service, which waits for its answer. A daemon that will not is a shared engine
    // the guard cannot use: it is stopped, and every handle loads an engine of its own.
    void leaveSharedEngineAlone();
    std::int32_t decide(DriverRequest& request);
    // Reads the driver's request and answers it; also while an alert waits, so the
    // alert holds up no other open (its own open is set aside in the driver).
    void serveDriverRequest();
    // The daemon went away: says so, shows "not protected", and loads and links it
    // again (one attempt a call, kRelinkPause apart).
    void relinkDaemon();
    std::uint32_t scanMail(const ReceivedCommand& received);
    void readGuardFlag();
    // The guard as commands and the tray set it.
    void setGuardWanted(bool on);
    bool guardWanted() const;

    // Everything the main thread serves besides the driver: the window's commands,
    // the agents, the scheduler's timer, the tray state.
    void serveBetweenRequests();
    // Reads status().protecting() for the tray now; the periodic check comes later.
    void checkProtection();
    void publishTrayState();
    agent_protocol::CommandOutcome trayCommand(AgentId agent, const AgentPeer& peer, std::uint32_t menuId);
    agent_protocol::CommandOutcome switchGuard();
    agent_protocol::CommandOutcome switchAutomaticUpdates();
    void notify(std::uint32_t notice);

    // Starts the windowed program in the agent's session; the guard stays as it is.
    bool launchIn(std::optional<AgentId> agent, std::string_view argument);
    void launchEnded(std::uint32_t launchId, AgentId agent, std::optional<std::uint32_t> errorCode);

    AlertChoice showAlert(const AlertInputs& inputs) override;
    void launch(std::string_view argument) override;
    void startUpdate(const std::string& location) override;
    bool updateRunning() override;
    // The update program ended: a failure is told to every session with its reason.
    void updateEnded(int exitCode);
    // A detection decided: told to the sessions of its opener and the administrators.
    void tellDetection(const DetectionReport& report);
    // Switches to an engine the reloader finished loading.
    void adoptReloadedEngine();
    // An open while the daemon is away and its watch is kept, on the connection's
    // threads: answered at once (true lets it through) or tested with the engine.
    std::optional<bool> answerAtOnceWhileAway(files::HeldFile& file, std::int32_t openerPid) const;
    bool testWhileAway(files::HeldFile& file) const;
    // The guard's test of one opened file on the test workers (see kTestTurn).
    std::optional<int> runTest(std::int32_t openerPid, std::function<int()> test);
    void forgetCleanFiles(const char* after);

    GuardServicePorts m_ports;
    GuardServiceOptions m_options;
    AgentHub m_hub;
    SessionUserInterface m_ui;
    SettingsStore m_settings;
    DriverLink m_link;
    // Shared with the tests that run: one past its budget may outlive a switch. Set on
    // the main thread under m_engineShare, which the kept watch's thread reads it under.
    std::shared_ptr<engine::ScanEngine> m_engine;
    mutable std::mutex m_engineShare;
    std::unique_ptr<EngineReloader> m_reloader;
    // The reloader's thread and the main thread both reach the shared engine.
    std::mutex m_sharedEngineMutex;
    // Its process, for the daemon (0: none), readable without that mutex.
    std::atomic<std::int32_t> m_sharedEnginePid { 0 };
    // A start of the shared engine under way beside the main thread, and its end.
    std::thread m_engineRestart;
    std::atomic<bool> m_engineRestarted { false };
    std::function<std::optional<int>()> m_updateRunning;
    // The update state's last try when the running update started: a reason written
    // since is this run's.
    std::optional<LocalDateTime> m_updateTriedBefore;
    SchedulerRunner m_scheduler;
    std::unique_ptr<records::GuardRecordWriter> m_records;
    GuardExclusions m_exclusions;
    std::unique_ptr<OnAccessVerdicts> m_verdicts;
    std::vector<Drive> m_driveList;
    ExcludedFolders m_excluded;
    // The process of the running on-demand scan (0: none).
    std::int32_t m_onDemandScanner = 0;
    // Alerts waiting at once; beyond the limit an infected open gets Block Access
    // without asking, so that requests are still served.
    int m_alertDepth = 0;
    static constexpr int kMaxAlertsAtOnce = 8;
    std::unique_ptr<TestWorkers> m_testWorkers;
    int m_testsAside = 0;
    std::string m_installationFolder;
    std::string m_notifyWindow;
    std::atomic<bool> m_guardFlag { false };
    std::atomic<bool> m_quit { false };
    std::uint64_t m_nextTick = 0;
    // The user of each opener asked about, by its process, until its detection is
    // told: by then the process may be gone (a refused open ends many programs).
    std::map<std::int32_t, std::optional<std::uint32_t>> m_openerUsers;
    // Launches under way, by id, with their agent.
    std::map<std::uint32_t, AgentId> m_launches;
    bool m_inAlert = false;
    bool m_protecting = false;
    std::uint64_t m_nextProtectionCheck = 0;
    // Since when the daemon is gone (0: linked), and when to try again.
    std::uint64_t m_linkLostAt = 0;
    std::uint64_t m_nextRelink = 0;
};

} // namespace vz::service

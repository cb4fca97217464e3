#pragma once

#include "common/atom_table.h"
#include "common/date_time.h"
#include "common/drives.h"
#include "common/engine/scan_engine.h"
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
#include "service/verdicts/driver_names.h"
#include "service/verdicts/guard_exclusions.h"
#include "service/verdicts/on_access_verdicts.h"

#include <atomic>
#include <functional>
#include <memory>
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
    AlertPort& alert;
    Pause pause;
    AtomTable& atoms;
    SessionLauncher& launcher;
    // The message file of a mail request, reached with its sender's rights.
    std::function<std::unique_ptr<mail::MessageFiles>(const CommandSender&)> messageFilesFor;
};

struct GuardServiceOptions {
    std::string programFolder;                     // the folder of the service's own program
    std::vector<std::string> daemonEnvironment;    // "NAME=value" for the interception daemon
    std::optional<std::uint32_t> administrators;   // the installation's administrators' group
    std::string mailScratchFolder = "/tmp";        // holds each mail request's private folder
};

// The guard service's main thread: start-up in order, the request loop that serves
// the window's commands and the driver's requests, and the shutdown.
class GuardService {
public:
    static constexpr int kEngineAttempts = 25;
    static constexpr std::chrono::milliseconds kEngineRetryPause { 5000 };
    static constexpr std::chrono::milliseconds kRequestWait { 100 };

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

private:
    bool startEngine();
    std::int32_t decide(const DriverRequest& request);
    std::uint32_t scanMail(const ReceivedCommand& received);
    void readGuardFlag();

    GuardServicePorts m_ports;
    GuardServiceOptions m_options;
    SettingsStore m_settings;
    DriverLink m_link;
    std::unique_ptr<engine::ScanEngine> m_engine;
    SchedulerRunner m_scheduler;
    std::unique_ptr<records::GuardRecordWriter> m_records;
    GuardExclusions m_exclusions;
    std::unique_ptr<OnAccessVerdicts> m_verdicts;
    std::vector<Drive> m_driveList;
    ExcludedFolders m_excluded;
    std::string m_installationFolder;
    std::string m_notifyWindow;
    std::atomic<bool> m_guardFlag { false };
    std::atomic<bool> m_quit { false };
};

} // namespace vz::service

#pragma once

#include "common/service_command.h"
#include "common/service_manager.h"
#include "common/settings/settings_store.h"
#include "vodazedad/shell/autostart.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vz {

// The guard service as the windowed program installs it.
inline constexpr const char* GuardServiceName = "zuZozuz";
inline constexpr const char* GuardServiceDisplayName = "zuZozuz";
inline constexpr const char* GuardServiceDescription = "Vantrelo Vodazedad Realtime Guard";
inline constexpr const char* GuardServiceProgram = "QelAVSrv";
// The windowed program, and the autostart entry that starts it at logon.
inline constexpr const char* WindowedProgram = "vodazedad";
inline constexpr const char* AutostartEntryName = "Morvick";
inline constexpr const char* AutostartSwitch = "-h";

// The definition of the guard service of an installation folder (ending with "/");
// `environment` ("NAME=value") is handed to the service.
ServiceDefinition guardServiceDefinition(const std::string& appDir, std::vector<std::string> environment);

// Whether this program may install and start the machine's services (an
// administrator). Without, keeping the service running is not its business.
enum class ServiceRights { Manage, None };

// Where the package installs the suite: the one installation whose windowed program
// looks after the machine's guard service.
inline constexpr std::string_view MachineInstallationFolder = "/opt/vodazedad/";

// The windowed program installs and starts the guard service only as root, only when
// it runs from the machine's installation folder, and only with the machine's own
// registry, runtime and services folders (none relocated by a VODAZEDAD_*_DIR
// variable). A copy elsewhere, a build tree or a test's relocated folders never make
// a boot-time service of the machine point at themselves.
ServiceRights windowedProgramServiceRights(bool root, std::string_view programFolder, bool foldersRelocated);

enum class GuardServiceOutcome {
    Running,     // it ran already
    Started,     // installed where missing, started, and running within the wait
    NotPermitted,
    NotStarted,  // could not be installed, started, or did not reach running in time
};

// How the windowed program keeps the guard running and switches it.
class GuardControl {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds StartWait { 5000 };
    static constexpr std::chrono::milliseconds PollInterval { 100 };

    GuardControl(SettingsStore& settings, WindowChannel& windows, ServiceManager& services, ServiceRights rights,
        std::string appDir, std::vector<std::string> serviceEnvironment, Pause pause);

    // Installs the guard service when it is missing and starts it when it is not
    // running, waiting at most StartWait for it to run. Quietly nothing without the
    // rights to manage services; the service is never stopped or removed here.
    GuardServiceOutcome EnsureGuardServiceRunning();

    // Flips GuardActive (default "1") and tells the service (command 2 after "0",
    // command 1 after "1"), also when the value could not be stored; answers the new
    // value, for the status area to show.
    std::string ToggleGuard();

    // The "start with the system" check box: the autostart entry that starts the
    // installed windowed program with "-h" is written or removed, and Options AutoLoad
    // follows what the entry now is. On failure AutoLoad stays as it was.
    Result<void> SetAutostart(AutostartEntries& entries, bool on);

private:
    SettingsStore& m_settings;
    WindowChannel& m_windows;
    ServiceManager& m_services;
    ServiceRights m_rights;
    std::string m_appDir;
    std::vector<std::string> m_serviceEnvironment;
    Pause m_pause;
};

} // namespace vz

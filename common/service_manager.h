#pragma once

#include "common/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vz {

// One setting of the sandbox a service manager puts a service in, in systemd's words
// ("ProtectSystem", { "strict" }; "CapabilityBoundingSet", { "CAP_SYS_ADMIN", ... }).
// A manager without such a sandbox ignores it.
struct SandboxSetting {
    std::string name;               // letters only, beginning with a capital
    std::vector<std::string> words; // at least one; letters, digits and "@_./:+-~" only
    bool operator==(const SandboxSetting&) const = default;
};

// A program that the machine's service manager starts, stops and starts at boot.
struct ServiceDefinition {
    std::string name;                     // "zuZozuz", "QelAVMon": letters, digits, '-', '_' only
    std::string displayName;              // "zuZozuz Service"
    std::string description;              // "Vantrelo Vodazedad Realtime Guard"
    std::string program;                  // absolute path
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // "NAME=value", given to the started program
    bool startAtBoot = true;              // systemd: enabled; the other: recorded only
    std::vector<std::string> after;       // names of services this one starts after
    std::vector<SandboxSetting> sandbox;  // what the service may do, at most
};

enum class ServiceState { NotInstalled, Stopped, Running };

// The machine's service manager. Every call validates the names it is given: a bad
// one is Error EINVAL and nothing is written or run.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // EEXIST when a service of that name is installed.
    virtual Result<void> install(const ServiceDefinition& service) = 0;
    // ENOENT when not installed; a running service is not stopped by this.
    virtual Result<void> remove(std::string_view name) = 0;
    // Already running counts as started; ENOENT when not installed.
    virtual Result<void> start(std::string_view name) = 0;
    // Asks the service to stop (SIGTERM) and returns without waiting; not running is success.
    virtual Result<void> stop(std::string_view name) = 0;
    virtual Result<ServiceState> query(std::string_view name) = 0;
};

namespace environment {
// Folder of the start-stop-daemon adapter's service definitions instead of
// /etc/vodazedad/services.
inline constexpr const char* ServicesDirVariable = "VODAZEDAD_SERVICES_DIR";
inline constexpr const char* DefaultServicesDir = "/etc/vodazedad/services";
} // namespace environment

// A service name: 1 to 128 letters, digits, '-' and '_', not beginning with '-' (a
// leading '-' would read as an option to the tools that get the name).
bool isValidServiceName(std::string_view name);

// Success, or Error EINVAL naming the first bad field: a bad name (own or in `after`),
// a program that is not an absolute path, an environment entry that is not
// "NAME=value" with NAME of letters, digits and '_' not beginning with a digit, or any
// text holding a NUL, CR or LF, or a sandbox setting that is not isValidSandboxSetting.
Result<void> validateServiceDefinition(const ServiceDefinition& service);

// A sandbox setting whose name and words need no quoting anywhere: nothing in them is
// a quote, a space, a specifier ('%') or a variable ('$') to a service manager.
bool isValidSandboxSetting(const SandboxSetting& setting);

// Error EINVAL (call "service name") unless isValidServiceName.
Result<void> checkServiceName(std::string_view name);

} // namespace vz

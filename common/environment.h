#pragma once

#include <string>
#include <string_view>
#include <vector>

// The environment variables that relocate the system's machine-wide places, each
// named once here. Tests and self-contained runs set them; installed systems don't.
namespace vz::environment {

// Folder holding both registry hives (machine.db and user.db) instead of their homes.
inline constexpr const char* RegistryDirVariable = "VODAZEDAD_REGISTRY_DIR";
// Folder of window endpoints, the instance section and the atom table.
inline constexpr const char* RuntimeDirVariable = "VODAZEDAD_RUNTIME_DIR";
inline constexpr const char* DefaultRuntimeDir = "/run/vodazedad";

// Folder where the mail interceptor's installer puts the mail filter command
// (a link to vodazedad-mailscan) instead of /usr/local/bin.
inline constexpr const char* MailFilterDirVariable = "VODAZEDAD_MAIL_FILTER_DIR";
inline constexpr const char* DefaultMailFilterDir = "/usr/local/bin";

// Mount points separated by ":": when set, the guard watches only file systems mounted
// at or below them and refuses to watch any other. Tests, benchmarks and scripts set it
// to file systems they mounted themselves, so that no mark ever reaches the machine's.
inline constexpr const char* GuardRootsVariable = "VODAZEDAD_GUARD_ROOTS";

// The user the shared engine runs as (a name, or a number for both uid and gid): the
// package's system user, of which no other process runs; tests take an unused number.
inline constexpr const char* EngineUserVariable = "VODAZEDAD_ENGINE_USER";
inline constexpr const char* DefaultEngineUser = "vodazedad-engine";

// The value of a variable, or empty when unset.
std::string variable(const char* name);

// The runtime folder: VODAZEDAD_RUNTIME_DIR when set and not empty, else /run/vodazedad.
// Never ends with "/".
std::string runtimeFolder();

// The user the shared engine runs as: VODAZEDAD_ENGINE_USER, else "vodazedad-engine".
std::string engineUser();

// The folders of VODAZEDAD_GUARD_ROOTS (empty parts dropped, final "/" removed);
// nothing when the variable is unset or empty: then every drive may be watched.
std::vector<std::string> guardRoots();
// Whether `mountPoint` lies at or below one of `roots` (whole path parts compared);
// always true without roots.
bool withinGuardRoots(std::string_view mountPoint, const std::vector<std::string>& roots);

} // namespace vz::environment

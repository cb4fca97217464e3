#pragma once

#include <string_view>

namespace vz::service {

enum class ServiceCommandLine { Run, Install, Remove, Help, Version, Nothing };

// The first argument: "-" or "/" and "install" or "remove" in any case; "--help" or
// "-h", "--version" or "-V" (asked by people and by the man page's maker; answered
// without touching anything); any other argument beginning with "-" or "/" does
// nothing; none, or any other, runs the service.
ServiceCommandLine parseServiceCommandLine(int argc, const char* const* argv);

} // namespace vz::service

#pragma once

#include <string_view>

namespace vz::service {

enum class ServiceCommandLine { Run, Install, Remove, Nothing };

// The first argument: "-" or "/" and "install" or "remove" in any case; any other
// argument beginning with "-" or "/" does nothing; none, or any other, runs the
// service.
ServiceCommandLine parseServiceCommandLine(int argc, const char* const* argv);

} // namespace vz::service

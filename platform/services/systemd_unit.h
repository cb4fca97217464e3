#pragma once

#include "common/service_manager.h"

#include <string>
#include <string_view>

namespace vz::platform {

// One word of ExecStart= in double quotes by systemd's rules: '\' and '"' escaped,
// control characters as \xNN, '%' doubled (specifiers); `Dollar::Escape` also doubles
// '$' (variable substitution, applied to the arguments but not to the program).
enum class Dollar { Keep, Escape };
std::string quoteSystemdWord(std::string_view word, Dollar dollar);

// `text` with every `special` doubled: how systemd keeps '%' from specifier expansion
// and '$' from variable substitution.
std::string doubledCharacter(std::string_view text, char special);

// "Name=word word": one sandbox setting as a unit file's line and systemd-run's
// --property= both take it.
std::string sandboxSettingText(const SandboxSetting& setting);

// The unit file of a valid definition: [Unit] Description and After=, [Service]
// Type=simple, ExecStart=, Environment= lines, Restart=on-failure and a line per
// sandbox setting ("Name=word word"), [Install]
// WantedBy=multi-user.target. EINVAL for a description that a unit file cannot hold
// (a trailing '\' would join the next line).
Result<std::string> systemdUnitText(const ServiceDefinition& service);

} // namespace vz::platform

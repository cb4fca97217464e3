#pragma once

#include <string_view>

namespace vz::service {

// The session agent: the program of the installation folder that shows the guard
// service's tray icon, alert and message boxes in a user's graphical session and
// starts the windowed program there. XDG autostart starts it in every session.
inline constexpr std::string_view AgentProgramName = "vodazedad-agent";

// The title of the service's window for agents. Like the service window it is root's:
// its endpoint lives in the runtime folder's root-owned "service" folder, and an agent
// talks only to an endpoint that root holds.
inline constexpr std::string_view AgentWindowTitle = "qelavsrva";

// The windowed program the agent starts for the service.
inline constexpr std::string_view WindowedProgramName = "vodazedad";

// The windowed program's switch for its Logs screen's infections view (its command
// line reads it as InfectionLogsSwitch): what a notice's "Open report" starts.
inline constexpr std::string_view InfectionLogsArgument = "-infectionlogs";

} // namespace vz::service

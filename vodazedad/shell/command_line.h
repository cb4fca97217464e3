#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// The switches of the windowed program's command line, found as case-sensitive
// substrings anywhere in it; where several occur, the first of this order wins.
enum class StartSwitch { StartSchedule, SignatureUpdate, Scheduler, InfectionLogs, None };

inline constexpr std::string_view StartScheduleSwitch = "-startschedule";
inline constexpr std::string_view SignatureUpdateSwitch = "-sigupdate";
inline constexpr std::string_view SchedulerSwitch = "-scheduler";
// The Logs screen with its infections view: what a detection's notification opens.
inline constexpr std::string_view InfectionLogsSwitch = "-infectionlogs";

// Commands of the main window that start-up and a second start use.
namespace main_command {
inline constexpr std::uint32_t Exit = 1;
inline constexpr std::uint32_t Redraw = 6000;
inline constexpr std::uint32_t OnlineUpdate = 6001;
inline constexpr std::uint32_t FirstWebPage = 6005;
inline constexpr std::uint32_t LastWebPage = 6011;
inline constexpr std::uint32_t About = 6012;
inline constexpr std::uint32_t Help = 6013;
inline constexpr std::uint32_t StartScheduledScan = 6019;
inline constexpr std::uint32_t OpenSchedule = 6020;
inline constexpr std::uint32_t SignatureUpdate = 6021;
inline constexpr std::uint32_t SignatureUpdateAndQuit = 6022;
inline constexpr std::uint32_t OpenInfectionLogs = 6023;
inline constexpr std::uint32_t GuardSwitchedInTray = 1175;
inline constexpr std::uint32_t UpdatesSwitchedInTray = 1176;
} // namespace main_command

StartSwitch findSwitch(std::string_view commandLine);

// What a second start sends the running window: 6019, 6021, 6020 or 6023; nothing
// without a switch (the running window only comes to the front).
std::optional<std::uint32_t> handOverCommand(StartSwitch which);

// At most this many targets go to a scheduled scan.
inline constexpr std::size_t MaxScheduledTargets = 15;

// The targets of "-startschedule": the rest of the command line after the switch,
// split at ";". A ";" right after the switch stops the splitting at once, so the whole
// rest, ";" included, is the only target. Empty pieces are skipped.
struct ScheduledTargets {
    std::vector<std::string> targets; // at most MaxScheduledTargets
    std::vector<std::string> leftOut; // the ones beyond that, said to the user
};
ScheduledTargets scheduledTargets(std::string_view commandLine);

// The command line as one text, the arguments joined by blanks, as the system keeps it.
std::string joinArguments(const std::vector<std::string>& arguments);

// "--help" or "--version" as the only argument is answered on standard output before
// anything starts (no display, no registry, no service). "-h" stays the autostart
// entry's plain start.
enum class InformationRequest { None, Help, Version };
InformationRequest informationRequest(const std::vector<std::string>& arguments);
std::string windowedProgramUsage();

} // namespace vz

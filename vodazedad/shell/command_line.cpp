/*
 * Reads the windowed program's command line. It finds which start switch the line carries, maps
 * that switch to the main_command number handed to a running window, and splits the paths of a
 * scheduled scan. It also joins arguments back into one text and tells a lone --help or --version
 * apart. findSwitch and scheduledTargets both search the raw text for a switch; the other
 * functions work on their own.
 */
#include "vodazedad/shell/command_line.h"

namespace vz {

StartSwitch findSwitch(std::string_view commandLine)
{
    // Each switch is matched anywhere in the text, not as a separate word, so the order of these
    // tests decides which one wins when several appear.
    if (commandLine.find(StartScheduleSwitch) != std::string_view::npos)
        return StartSwitch::StartSchedule;
    if (commandLine.find(SignatureUpdateSwitch) != std::string_view::npos)
        return StartSwitch::SignatureUpdate;
    if (commandLine.find(SchedulerSwitch) != std::string_view::npos)
        return StartSwitch::Scheduler;
    if (commandLine.find(InfectionLogsSwitch) != std::string_view::npos)
        return StartSwitch::InfectionLogs;
    return StartSwitch::None;
}

std::optional<std::uint32_t> handOverCommand(StartSwitch which)
{
    // None maps to nothing, so a start with no switch hands no command over.
    switch (which) {
    case StartSwitch::StartSchedule:
        return main_command::StartScheduledScan;
    case StartSwitch::SignatureUpdate:
        return main_command::SignatureUpdate;
    case StartSwitch::Scheduler:
        return main_command::OpenSchedule;
    case StartSwitch::InfectionLogs:
        return main_command::OpenInfectionLogs;
    case StartSwitch::None:
        break;
    }
    return std::nullopt;
}

ScheduledTargets scheduledTargets(std::string_view commandLine)
{
    ScheduledTargets out;
    auto at = commandLine.find(StartScheduleSwitch);
    if (at == std::string_view::npos)
        return out;
    // The paths begin right after the switch, with no blank between, as in
    // -startschedule/home;/srv.
    std::string_view rest = commandLine.substr(at + StartScheduleSwitch.size());
    std::vector<std::string> pieces;
    // A text that begins with ";" is kept whole, separator included, as one piece instead of being
    // split.
    if (!rest.empty() && rest.front() == ';') {
        pieces.emplace_back(rest);
    } else {
        while (!rest.empty()) {
            auto semi = rest.find(';');
            // Empty pieces are dropped, so /a;;/b gives /a and /b.
            std::string_view piece = rest.substr(0, semi);
            if (!piece.empty())
                pieces.emplace_back(piece);
            if (semi == std::string_view::npos)
                break;
            rest.remove_prefix(semi + 1);
        }
    }
    // Pieces past MaxScheduledTargets are kept apart in leftOut rather than dropped, in the order
    // they came.
    for (auto& p : pieces) {
        // A piece of blanks only names no folder (the job removes leading blanks).
        if (p.find_first_not_of(' ') == std::string::npos)
            continue;
        (out.targets.size() < MaxScheduledTargets ? out.targets : out.leftOut).push_back(std::move(p));
    }
    return out;
}

std::string joinArguments(const std::vector<std::string>& arguments)
{
    std::string out;
    // Joined with single blanks and no quoting, so ["a b", "c"] comes out as "a b c".
    for (const auto& a : arguments) {
        if (!out.empty())
            out += ' ';
        out += a;
    }
    return out;
}

InformationRequest informationRequest(const std::vector<std::string>& arguments)
{
    // Only a lone argument counts: --help followed by anything else is no request.
    if (arguments.size() != 1)
        return InformationRequest::None;
    if (arguments[0] == "--help")
        return InformationRequest::Help;
    if (arguments[0] == "--version")
        return InformationRequest::Version;
    return InformationRequest::None;
}

std::string windowedProgramUsage()
{
    return "Usage: vodazedad [SWITCH]\n"
           "  or:  vodazedad --scan PATH...\n"
           "  or:  vodazedad --help | --version\n"
           "\n"
           "The windowed program of Vantrelo Vodazedad: scans on demand, the scan logs and\n"
           "reports, the quarantine, the schedules, the signature update and the preferences.\n"
           "One window runs per user; a second start hands its switch to it and ends.\n"
           "\n"
           "  (none), -h         open the Main Screen (-h is what the autostart entry passes)\n"
           "  -startschedule<PATHS>\n"
           "                     a scheduled scan of the paths, separated by \";\" with no blank\n"
           "                     after the switch (what the guard service's scheduler starts)\n"
           "  -sigupdate         the signature update with its progress window, then quit\n"
           "  -scheduler         open the Schedule screen\n"
           "  -infectionlogs     open the Logs screen on the guard's detections\n"
           "  --scan PATH...     scan exactly these files and folders (the file managers'\n"
           "                     \"Scan with Vodazedad\"); every argument after --scan is a path\n"
           "  --help             this text\n"
           "  --version          the program's version\n"
           "\n"
           "Run as root from the machine's installation folder (/opt/vodazedad) with its own\n"
           "registry and folders, it installs and starts the guard service when it is missing;\n"
           "from any other copy, or with VODAZEDAD_REGISTRY_DIR, VODAZEDAD_RUNTIME_DIR or\n"
           "VODAZEDAD_SERVICES_DIR set, it never touches the machine's services.\n";
}

} // namespace vz

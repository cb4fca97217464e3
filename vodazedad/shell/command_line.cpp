#include "vodazedad/shell/command_line.h"

namespace vz {

StartSwitch findSwitch(std::string_view commandLine)
{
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
    std::string_view rest = commandLine.substr(at + StartScheduleSwitch.size());
    std::vector<std::string> pieces;
    if (!rest.empty() && rest.front() == ';') {
        pieces.emplace_back(rest);
    } else {
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view piece = rest.substr(0, semi);
            if (!piece.empty())
                pieces.emplace_back(piece);
            if (semi == std::string_view::npos)
                break;
            rest.remove_prefix(semi + 1);
        }
    }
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
    for (const auto& a : arguments) {
        if (!out.empty())
            out += ' ';
        out += a;
    }
    return out;
}

} // namespace vz

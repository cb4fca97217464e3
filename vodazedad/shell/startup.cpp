#include "vodazedad/shell/startup.h"

namespace vz {

StartOutcome runStartup(StartupSteps& steps, std::string_view commandLine)
{
    const StartSwitch which = findSwitch(commandLine);
    // Only a hand-over that reached the window ends this start: whatever a handle in the
    // section says, a start that handed nothing over does its own work.
    if (std::uint32_t window = steps.runningWindow(); window != 0) {
        if (steps.handOver(window, std::string(commandLine), handOverCommand(which)))
            return StartOutcome::HandedOver;
    }
    steps.writeInfoChannelValues();
    steps.loadOptions();
    steps.loadSkin();
    steps.startLanguage();
    if (which != StartSwitch::SignatureUpdate)
        steps.showSplash();
    const bool engineStarted = steps.startEngine();
    // The information channel runs even when the engine did not start.
    if (steps.runInfoChannel() == -1)
        return StartOutcome::EndedByInfoChannel;
    if (!engineStarted)
        return StartOutcome::EngineFailed;
    steps.writeStartupRecord();
    steps.loadSchedules();
    steps.runMainWindow();
    steps.clearWindowHandle();
    return StartOutcome::Closed;
}

} // namespace vz

/*
 * Finds a running main window of the same user by probing its endpoint. It then hands that window
 * a second start's command line, a front request, and either a command or the scan paths. Windows
 * are reached by the title derived from their handle.
 */
#include "vodazedad/shell/instance_hand_over.h"

#include "vodazedad/shell/scan_form.h"

#include <vector>

namespace vz {

namespace {

constexpr std::uint32_t LiveWindowAnswer = 1;

} // namespace

std::uint32_t runningWindowOf(const InstanceSection& section, WindowChannel& ownWindows)
{
    const std::uint32_t handle = section.windowHandle();
    // Zero means no instance is recorded, so nothing is probed.
    if (handle == 0)
        return 0;
    auto answer = ownWindows.sendCopyData(windowTitleOfHandle(handle), {});
    return answer == LiveWindowAnswer ? handle : 0;
}

bool handOverTo(InstanceSection& section, WindowChannel& ownWindows, std::uint32_t window, const std::string& commandLine,
    std::optional<std::uint32_t> command)
{
    section.setCommandLine(commandLine);
    const std::string title = windowTitleOfHandle(window);
    const std::vector<std::uint8_t> front(BringToFrontRequest.begin(), BringToFrontRequest.end());
    const bool broughtForward = ownWindows.sendCopyData(title, front) == LiveWindowAnswer;
    // Without a command, success is whether the front request was answered; with one, only the
    // command's posting counts.
    if (!command)
        return broughtForward;
    return ownWindows.postCommand(title, *command);
}

bool handOverScanTo(InstanceSection& section, WindowChannel& ownWindows, std::uint32_t window,
    const std::vector<std::uint8_t>& scanMessage)
{
    if (!handOverTo(section, ownWindows, window, std::string(ScanFormSwitch), std::nullopt))
        return false;
    return ownWindows.sendCopyData(windowTitleOfHandle(window), scanMessage) == LiveWindowAnswer;
}

} // namespace vz

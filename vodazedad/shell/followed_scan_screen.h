#pragma once

#include "vodazedad/scan/scan_screen.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vz {

// What the scanning screen shows, as one copy taken at a time.
struct ScanScreenSnapshot {
    bool scanning = false;
    std::string statusLine;
    std::uint32_t targetsRange = 0, targetsPosition = 0;
    std::uint32_t filesRange = 0, filesPosition = 0;
    scan::ProgressPanel statistics;
    scan::ProgressPanel activity;
    std::optional<scan::AnimationMarker> marker;
    std::string reportToOpen; // set when the job asks for its report view
    bool homeScreenAsked = false;
};

// The scanning screen for a job that runs on a thread of its own: the job writes here,
// the window reads a snapshot on its timer. The window's event loop is never pumped by
// the job, so dispatching does nothing and a pause only sleeps the job's thread. The
// folder, when the job asks for one, was chosen on the window's thread before it started.
class FollowedScanScreen final : public scan::ScanScreen {
public:
    explicit FollowedScanScreen(std::optional<std::string> chosenFolder = std::nullopt)
        : m_chosenFolder(std::move(chosenFolder))
    {
    }

    void setScanning(bool on) override;
    void setStatusLine(const std::string& text) override;
    void setTargetsBar(std::uint32_t rangeEnd, std::uint32_t position) override;
    void setFilesBar(std::uint32_t rangeEnd, std::uint32_t position) override;
    void showPanels(const scan::ProgressPanel& statistics, const scan::ProgressPanel& activity) override;
    void setMarker(std::optional<scan::AnimationMarker> marker) override;
    // What the job's thread does where a window would dispatch its messages: the hook
    // hands over a Cancel that came before the job had reset its state.
    void dispatchMessages() override;
    void setDispatchHook(std::function<void()> hook) { m_dispatchHook = std::move(hook); }
    void pause(std::uint32_t milliseconds) override;
    std::optional<std::string> browseForFolder(const std::string& title) override;
    void openReport(const std::string& reportPath) override;
    void showHomeScreen() override;

    ScanScreenSnapshot snapshot() const;
    // Ends the job's pauses early (Cancel, or the window closing).
    void wake() { m_woken = true; }

private:
    mutable std::mutex m_mutex;
    ScanScreenSnapshot m_state;
    std::optional<std::string> m_chosenFolder;
    std::atomic<bool> m_woken { false };
    std::function<void()> m_dispatchHook;
};

} // namespace vz

/*
 * Collects what a scan job on its own thread shows into one state guarded by a mutex. Each setter
 * takes the lock and overwrites its fields, and the window's timer copies the whole state through
 * snapshot(). Pausing sleeps the job's thread in slices that end early once wake() has been
 * called. Dispatching only runs the hook, if one is set. Browsing answers the folder chosen before
 * the job started.
 */
#include "vodazedad/shell/followed_scan_screen.h"

#include <chrono>
#include <thread>

namespace vz {

void FollowedScanScreen::setScanning(bool on)
{
    std::lock_guard lock(m_mutex);
    m_state.scanning = on;
}

void FollowedScanScreen::setStatusLine(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_state.statusLine = text;
}

void FollowedScanScreen::setTargetsBar(std::uint32_t rangeEnd, std::uint32_t position)
{
    std::lock_guard lock(m_mutex);
    m_state.targetsRange = rangeEnd;
    m_state.targetsPosition = position;
}

void FollowedScanScreen::setFilesBar(std::uint32_t rangeEnd, std::uint32_t position)
{
    std::lock_guard lock(m_mutex);
    m_state.filesRange = rangeEnd;
    m_state.filesPosition = position;
}

void FollowedScanScreen::showPanels(const scan::ProgressPanel& statistics, const scan::ProgressPanel& activity)
{
    std::lock_guard lock(m_mutex);
    m_state.statistics = statistics;
    m_state.activity = activity;
}

void FollowedScanScreen::setMarker(std::optional<scan::AnimationMarker> marker)
{
    std::lock_guard lock(m_mutex);
    m_state.marker = marker;
}

void FollowedScanScreen::dispatchMessages()
{
    if (m_dispatchHook)
        m_dispatchHook();
}

void FollowedScanScreen::pause(std::uint32_t milliseconds)
{
    // The hook runs before sleeping, so a Cancel that came early is handed over before the pause
    // begins.
    dispatchMessages();
    // Slices, so that Cancel is seen soon also in the long first pause of a target.
    using namespace std::chrono;
    // The deadline is fixed once, so a 1000 ms pause sleeps about 50 slices of 20 ms, with the
    // last one cut to what remains.
    auto end = steady_clock::now() + milliseconds * 1ms;
    while (!m_woken && steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<steady_clock::duration>(20ms, end - steady_clock::now()));
}

std::optional<std::string> FollowedScanScreen::browseForFolder(const std::string&)
{
    // The title is unused: the answer is always the folder given to the constructor, or nothing.
    return m_chosenFolder;
}

void FollowedScanScreen::openReport(const std::string& reportPath)
{
    std::lock_guard lock(m_mutex);
    m_state.reportToOpen = reportPath;
}

void FollowedScanScreen::showHomeScreen()
{
    std::lock_guard lock(m_mutex);
    m_state.homeScreenAsked = true;
}

ScanScreenSnapshot FollowedScanScreen::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

} // namespace vz

/*
 * Records an update's progress, written from the update's thread and read by the window as a
 * snapshot copied under one lock. Each call overwrites its own fields, while downloads accumulate
 * as one line per file name.
 */
#include "vodazedad/shell/followed_update_progress.h"

#include <algorithm>

namespace vz::update {

void FollowedUpdateProgress::open()
{
    std::lock_guard lock(m_lock);
    m_state.opened = true;
}

void FollowedUpdateProgress::showStage(int position, std::string_view text)
{
    std::lock_guard lock(m_lock);
    // A position outside 0 to LastPosition is pinned to the nearer end, so -5 is stored as 0.
    m_state.position = std::clamp(position, 0, LastPosition);
    m_state.stage = std::string(text);
}

void FollowedUpdateProgress::showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total)
{
    std::lock_guard lock(m_lock);
    // The same file may be fetched again by a later run, never twice in one: its line is updated.
    auto line = std::find_if(m_state.downloads.begin(), m_state.downloads.end(),
        [&](const DownloadLine& d) { return d.name == name; });
    if (line == m_state.downloads.end())
        line = m_state.downloads.insert(m_state.downloads.end(), DownloadLine { std::string(name), 0, std::nullopt });
    line->received = received;
    line->total = total;
}

void FollowedUpdateProgress::showReason(std::string_view reason)
{
    std::lock_guard lock(m_lock);
    m_state.reason = std::string(reason);
}

void FollowedUpdateProgress::showFailure(UpdateFailure failure)
{
    std::lock_guard lock(m_lock);
    m_state.failure = failure;
}

void FollowedUpdateProgress::closeAfter(std::chrono::milliseconds after)
{
    std::lock_guard lock(m_lock);
    m_state.closeAfter = after;
}

UpdateProgressSnapshot FollowedUpdateProgress::snapshot() const
{
    std::lock_guard lock(m_lock);
    // The copy lets the window read without holding the lock.
    return m_state;
}

} // namespace vz::update

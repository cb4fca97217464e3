#pragma once

#include "vodazedad/shell/update_progress.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz::update {

// One file of the update's downloads as the progress window shows it.
struct DownloadLine {
    std::string name;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// What the progress window shows, as one copy taken at a time.
struct UpdateProgressSnapshot {
    bool opened = false;
    int position = 0; // 0 to UpdateProgress::LastPosition
    std::string stage;
    std::vector<DownloadLine> downloads; // in the order they began
    std::string reason;                   // the technical detail of a failure or a note
    std::optional<UpdateFailure> failure; // set when the run failed
    std::optional<std::chrono::milliseconds> closeAfter; // set once the update has ended
};

// The progress of an update that runs on a thread of its own: the update writes here,
// the window reads a snapshot on its timer. The window's event loop is never pumped by
// the update, so handling waiting messages has nothing to do.
class FollowedUpdateProgress final : public UpdateProgress {
public:
    void open() override;
    void showStage(int position, std::string_view text) override;
    void showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total) override;
    void showReason(std::string_view reason) override;
    void showFailure(UpdateFailure failure) override;
    void processWaitingMessages() override {}
    void closeAfter(std::chrono::milliseconds after) override;

    UpdateProgressSnapshot snapshot() const;

private:
    mutable std::mutex m_lock;
    UpdateProgressSnapshot m_state;
};

} // namespace vz::update

#pragma once

#include "vodazedad/shell/update_failure.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vz::update {

// What the signature update shows while it runs: a stage text with a position on a bar
// of 0 to 5, the download of each file, and a reason when something failed. The
// windowed program shows it in its small notification window at the bottom right;
// the command-line tool on the terminal.
class UpdateProgress {
public:
    static constexpr int LastPosition = 5;

    virtual ~UpdateProgress() = default;
    // The window appears (before stage 1).
    virtual void open() = 0;
    virtual void showStage(int position, std::string_view text) = 0;
    // During stage 3: bytes of the file `name` received so far, of `total` when known.
    virtual void showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total) = 0;
    // Why the stage that follows is an error or a restore (for a log or a tooltip).
    virtual void showReason(std::string_view reason) = 0;
    // The run failed: the user is told why in words of theirs (updateFailureText);
    // the technical detail came through showReason.
    virtual void showFailure(UpdateFailure failure) = 0;
    // The window thread's waiting messages are handled (after the service commands).
    virtual void processWaitingMessages() = 0;
    // The update has ended; after a run that worked the window closes itself `after`
    // later, after a failure it stays until the user closes it.
    virtual void closeAfter(std::chrono::milliseconds after) = 0;
};

} // namespace vz::update

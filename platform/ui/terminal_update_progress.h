#pragma once

#include "vodazedad/shell/update_progress.h"

#include <cstdio>
#include <string>

namespace vz::platform {

// The signature update's progress on a terminal: one line per stage and per reason,
// and each download's percentage rewritten in place on a terminal (every tenth on a
// file or pipe, so a log stays short).
class TerminalUpdateProgress final : public update::UpdateProgress {
public:
    explicit TerminalUpdateProgress(std::FILE* out);

    void open() override {}
    void showStage(int position, std::string_view text) override;
    void showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total) override;
    void showReason(std::string_view reason) override;
    // The reason line already says why, in the detail an administrator needs.
    void showFailure(update::UpdateFailure) override {}
    void processWaitingMessages() override {}
    // A terminal keeps its lines: nothing closes.
    void closeAfter(std::chrono::milliseconds) override;

    // The last stage text shown.
    const std::string& lastStage() const { return m_lastStage; }

private:
    void endDownloadLine();

    std::FILE* m_out;
    bool m_terminal;
    std::string m_downloading; // the file whose line is open
    int m_lastShown = -1;      // percent, or tenth of a MiB without a size
    std::string m_lastStage;
};

} // namespace vz::platform

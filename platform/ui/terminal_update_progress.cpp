/*
 * Writes update progress as plain lines to a stdio stream: stages and reasons each on a line of
 * their own, downloads as a percentage, or as whole MiB without a size. On a terminal a download
 * line is rewritten in place with '\r'; elsewhere each shown value is its own line. Before any
 * other output an open download line is ended, so the next text starts at the margin. All outside
 * text goes through printableText before it is printed.
 */
#include "platform/ui/terminal_update_progress.h"

#include "common/printable_text.h"

#include <unistd.h>

namespace vz::platform {

TerminalUpdateProgress::TerminalUpdateProgress(std::FILE* out)
    : m_out(out)
    , m_terminal(::isatty(::fileno(out)) == 1)
{
}

void TerminalUpdateProgress::showStage(int position, std::string_view text)
{
    endDownloadLine();
    m_lastStage = std::string(text);
    // The texts carry their stage ("(3/5) ..."); the position is for the bar.
    static_cast<void>(position);
    std::fprintf(m_out, "%s\n", printableText(text).c_str());
    std::fflush(m_out);
}

void TerminalUpdateProgress::showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total)
{
    if (received == 0 && !total)
        return; // nothing to tell before the first answer
    if (m_downloading != name) {
        endDownloadLine();
        m_downloading = std::string(name);
        // -1 matches no value, so the first value of a new file is always printed.
        m_lastShown = -1;
    }
    // With a size, percent: 50 of 200 bytes gives 25. Without one, whole MiB: 3.5 MiB received
    // gives 3.
    int shown = total && *total > 0 ? static_cast<int>(received * 100 / *total) : static_cast<int>(received / (1 << 20));
    // Off a terminal a sized download prints only 0, 10, 20 … 90 and 100 percent; a repeated value
    // is never printed again.
    if (shown == m_lastShown || (!m_terminal && total && shown % 10 != 0 && shown != 100))
        return;
    m_lastShown = shown;
    std::string safeName = printableText(name);
    const char* lead = m_terminal ? "\r" : "";
    const char* end = m_terminal ? "" : "\n";
    if (total)
        std::fprintf(m_out, "%s      %s: %3d %% of %llu bytes%s", lead, safeName.c_str(), shown,
            static_cast<unsigned long long>(*total), end);
    else
        std::fprintf(m_out, "%s      %s: %llu bytes%s", lead, safeName.c_str(), static_cast<unsigned long long>(received), end);
    std::fflush(m_out);
}

void TerminalUpdateProgress::showReason(std::string_view reason)
{
    endDownloadLine();
    std::fprintf(m_out, "      %s\n", printableText(reason).c_str());
    std::fflush(m_out);
}

void TerminalUpdateProgress::closeAfter(std::chrono::milliseconds)
{
    endDownloadLine();
}

void TerminalUpdateProgress::endDownloadLine()
{
    // Only a terminal line is left without its newline; off a terminal each line already ended in
    // '\n'.
    if (!m_downloading.empty() && m_terminal)
        std::fputc('\n', m_out);
    m_downloading.clear();
}

} // namespace vz::platform

/*
 * Turns what the service reports, and what a scheduled scan wrote, into desktop notices localized
 * through LocalText. Each builder sets a notice's kind, summary and body, and decides whether the
 * notice offers the report and stays until dismissed. Virus names, paths and update failure
 * reasons pass through printableText before they enter the text. noticePicture then picks a
 * notice's shield from its kind and its critical flag.
 */
#include "service/session/desktop_notices.h"

#include "common/lang/local_text.h"
#include "common/printable_text.h"
#include "common/text.h"

namespace vz::service {

namespace {

// Puts `value` in place of `mark`, once; the value is text, never a format.
std::string with(std::string text, std::string_view mark, const std::string& value)
{
    // Only the first occurrence of the mark is replaced; a text without the mark comes back
    // unchanged.
    if (const std::size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), value);
    return text;
}

} // namespace

std::string detectionActionText(DetectionAction action)
{
    switch (action) {
    case DetectionAction::AccessDenied:
        return LocalText("notifydenied", "access denied");
    case DetectionAction::Deleted:
        return LocalText("notifydeleted", "file deleted");
    case DetectionAction::Repaired:
        return LocalText("notifyrepaired", "file repaired");
    case DetectionAction::LetThrough:
        return LocalText("notifyignored", "opened anyway (Ignore was chosen)");
    }
    // Reached only for a value outside the four enumerators, which gives an empty action text.
    return {};
}

DesktopNotice detectionNotice(const agent_protocol::Detection& detection)
{
    DesktopNotice notice;
    notice.kind = DesktopNotice::Kind::Detection;
    notice.summary = with(LocalText("notifyvirus", "Virus found: %1"), "%1", printableText(detection.virusName));
    notice.body = with(with(LocalText("notifyvirusbody", "File: %1\nAction: %2"), "%1", printableText(detection.path)), "%2",
        detectionActionText(detection.action));
    notice.openReport = true;
    notice.critical = true;
    return notice;
}

DesktopNotice scanFinishedNotice(const ScheduledScanEnd& end)
{
    DesktopNotice notice;
    notice.kind = DesktopNotice::Kind::ScanFinished;
    notice.summary = end.aborted ? LocalText("notifyscanaborted", "Scheduled scan aborted")
                                 : LocalText("notifyscandone", "Scheduled scan finished");
    notice.body = with(with(LocalText("notifyscanbody", "%1 files scanned, %2 infections found"), "%1", std::to_string(end.filesScanned)), "%2",
        std::to_string(end.infections));
    // The infections view has something to show only after a finding.
    notice.openReport = end.infections > 0;
    // Example: 120 files and 0 infections give a plain "finished" notice with no report offered; 2
    // infections make it offer the report and stay until dismissed.
    notice.critical = end.infections > 0;
    return notice;
}

DesktopNotice updateFailedNotice(const agent_protocol::UpdateFailed& failed)
{
    DesktopNotice notice;
    notice.kind = DesktopNotice::Kind::UpdateFailed;
    notice.summary = LocalText("notifyupdatefailed", "Signature update failed");
    // An empty reason gets a generic sentence; otherwise the service's reason goes through
    // text::sentence and is then made printable.
    notice.body = failed.reason.empty() ? LocalText("notifyupdatenoreason", "The update ended without installing new definitions.")
                                        : printableText(text::sentence(failed.reason));
    return notice;
}

DesktopNotice noTrayNotice()
{
    DesktopNotice notice;
    notice.kind = DesktopNotice::Kind::NoTray;
    notice.summary = LocalText("notifynotray", "No system tray: the guard runs without its icon");
    notice.body = LocalText("notifynotraybody",
        "This desktop shows no tray icons. Open Vantrelo Vodazedad from the applications menu instead: its Main Screen switches the "
        "guard (on, or off to stop protecting) and the automatic updates, and its Schedule screen plans scans.");
    return notice;
}

TrayIcon noticePicture(const DesktopNotice& notice)
{
    // Checked in order: a detection or any critical notice, such as a scan that found infections,
    // is red; a failed update or a missing tray is grey; anything else, such as a clean scan's
    // end, is green.
    if (notice.kind == DesktopNotice::Kind::Detection || notice.critical)
        return TrayIcon::Alert;
    if (notice.kind == DesktopNotice::Kind::UpdateFailed || notice.kind == DesktopNotice::Kind::NoTray)
        return TrayIcon::GuardOff;
    return TrayIcon::GuardOn;
}

std::string openReportText()
{
    return LocalText("notifyopenreport", "Open report");
}

} // namespace vz::service

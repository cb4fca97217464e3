#pragma once

#include "service/session/agent_protocol.h"
#include "service/session/tray_menu.h"

#include <string>

namespace vz::service {

// What the agent tells the person through the desktop's notifications, in the
// installation's language. The texts are plain: names from the service or the record
// files are made printable here (no control characters, no broken UTF-8), and the
// desktop adapter escapes them for servers that read markup.
struct DesktopNotice {
    enum class Kind { Detection, ScanFinished, UpdateFailed, NoTray };
    Kind kind = Kind::Detection;
    std::string summary;
    std::string body;
    // Offers "Open report": the windowed program on its Logs screen, infections view.
    bool openReport = false;
    // Shown until the person dismisses it (a detection), else as the desktop likes.
    bool critical = false;
};

// How a scheduled scan ended, as the scan wrote it into the scan log and its report.
struct ScheduledScanEnd {
    long filesScanned = 0;
    long infections = 0;
    bool aborted = false;
};

DesktopNotice detectionNotice(const agent_protocol::Detection& detection);
DesktopNotice scanFinishedNotice(const ScheduledScanEnd& end);
DesktopNotice updateFailedNotice(const agent_protocol::UpdateFailed& failed);
// The desktop has no tray: where the tray's commands are instead.
DesktopNotice noTrayNotice();

// The shield a notice shows: red for a finding, grey for what leaves the system less
// protected than it should be, green for good news.
TrayIcon noticePicture(const DesktopNotice& notice);

// The action's label.
std::string openReportText();
// What was done, as the notice says it ("access denied", ...).
std::string detectionActionText(DetectionAction action);

} // namespace vz::service

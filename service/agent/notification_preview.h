#pragma once

#include "service/session/desktop_notices.h"

#include <QFrame>
#include <QIcon>

namespace vz::agent {

// A notice as a desktop shows it (its picture, summary, body and "Open report"),
// drawn by the agent itself: the screenshots show what a notification says without a
// desktop's notification server.
class NotificationPreview final : public QFrame {
public:
    NotificationPreview(const service::DesktopNotice& notice, const QIcon& icon, QWidget* parent = nullptr);
};

} // namespace vz::agent

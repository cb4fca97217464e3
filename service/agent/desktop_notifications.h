#pragma once

#include "service/session/desktop_notices.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>

#include <functional>
#include <map>

namespace vz::agent {

// The desktop's notifications: the freedesktop Notifications service
// (org.freedesktop.Notifications on the session bus), which every common desktop
// offers. A notice is sent without waiting for the server; its "Open report" action
// comes back as the server's ActionInvoked signal for a notification this agent sent.
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";
    static constexpr const char* Interface = "org.freedesktop.Notifications";
    // The action's key, as the server hands it back.
    static constexpr const char* OpenReportKey = "open-report";
    // Notifications whose action is remembered at once; older ones are forgotten.
    static constexpr std::size_t MaxRemembered = 32;

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    // Whether a notification server is on the bus now.
    bool available() const;
    // Sends the notice with `icon`; `openReport` runs when the person chooses "Open
    // report" (or clicks the notification) of a notice that offers it. False when no
    // server took it (the caller may show it another way).
    bool show(const service::DesktopNotice& notice, const QIcon& icon, std::function<void()> openReport);

private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    // Servers that read markup in the body are sent it escaped.
    bool m_bodyMarkup = true;
    std::map<uint, std::function<void()>> m_actions;
};

} // namespace vz::agent

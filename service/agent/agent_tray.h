#pragma once

#include "platform/agent/agent_connection.h"
#include "service/agent/alert_dialog.h"
#include "service/agent/desktop_notifications.h"
#include "service/session/agent_session.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace vz::agent {

// The agent in the session: the tray icon and its menu, the alert, the service's
// message boxes and the desktop notifications, over the connection to the guard
// service. Without the service it shows the guard off, greys the menu out and connects
// again every few seconds. Without a tray (at start or later) it says once, by a
// notification, where the tray's commands are.
class AgentTray final : public QObject, private service::AgentView {
public:
    static constexpr int ReconnectMs = 3000;
    // How often the tray's presence and a scheduled scan's end are looked at.
    static constexpr int LookMs = 2000;

    // `installationFolder`: the windowed program and the record files.
    AgentTray(std::string runtimeFolder, ProgramLauncher& launcher, std::string installationFolder);
    ~AgentTray() override;

private:
    void connectToService();
    void lost(const std::string& why);
    void readService();
    void rebuildMenu();
    void menuCommand(std::uint32_t menuId);
    void look();
    void openReport();

    void showTrayState(const service::agent_protocol::TrayState& state) override;
    void showAlert(std::uint32_t alertId, const service::AlertInputs& inputs) override;
    void closeAlert(std::uint32_t alertId) override;
    void showMessage(const service::agent_protocol::MessageBox& box) override;
    void showCommandOutcome(std::uint32_t menuId, service::agent_protocol::CommandOutcome outcome) override;
    void showNotice(const service::DesktopNotice& notice) override;

    std::string m_runtimeFolder;
    std::optional<platform::AgentConnection> m_connection;
    service::AgentSession m_session;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_reconnect = nullptr;
    QTimer* m_look = nullptr;
    DesktopNotifications* m_notifications = nullptr;
    QPointer<AlertDialog> m_alert;
    std::uint32_t m_alertId = 0;
};

} // namespace vz::agent

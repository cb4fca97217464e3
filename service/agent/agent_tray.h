#pragma once

#include "platform/agent/agent_connection.h"
#include "service/agent/alert_dialog.h"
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

// The agent in the session: the tray icon and its menu, the alert and the service's
// message boxes, over the connection to the guard service. Without the service it
// shows the guard off, greys the menu out and connects again every few seconds.
class AgentTray final : public QObject, private service::AgentView {
public:
    static constexpr int ReconnectMs = 3000;

    AgentTray(std::string runtimeFolder, ProgramLauncher& launcher);
    ~AgentTray() override;

private:
    void connectToService();
    void lost(const std::string& why);
    void readService();
    void rebuildMenu();
    void menuCommand(std::uint32_t menuId);

    void showTrayState(const service::agent_protocol::TrayState& state) override;
    void showAlert(std::uint32_t alertId, const service::AlertInputs& inputs) override;
    void closeAlert(std::uint32_t alertId) override;
    void showMessage(const service::agent_protocol::MessageBox& box) override;
    void showCommandOutcome(std::uint32_t menuId, service::agent_protocol::CommandOutcome outcome) override;

    std::string m_runtimeFolder;
    std::optional<platform::AgentConnection> m_connection;
    service::AgentSession m_session;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_reconnect = nullptr;
    QPointer<AlertDialog> m_alert;
    std::uint32_t m_alertId = 0;
};

} // namespace vz::agent

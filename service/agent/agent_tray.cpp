#include "service/agent/agent_tray.h"

#include "service/agent/tray_icons.h"
#include "service/agent/tray_menu_view.h"
#include "common/user_interface.h"
#include "service/session/tray_menu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace vz::agent {

namespace ap = service::agent_protocol;

namespace {

QString qt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon boxIcon(std::uint32_t icon)
{
    switch (static_cast<MessageIcon>(icon)) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// A box shown without waiting: the agent goes on serving the service meanwhile.
void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowIcon(trayIcon(service::TrayIcon::GuardOn));
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

AgentTray::AgentTray(std::string runtimeFolder, ProgramLauncher& launcher, std::string installationFolder)
    : m_runtimeFolder(std::move(runtimeFolder))
    , m_session(static_cast<service::AgentView&>(*this), launcher, [this](const ap::Message& message) {
        if (!m_connection)
            return false;
        if (auto sent = m_connection->send(message); !sent) {
            // Told after the current message is handled, never from inside it.
            QTimer::singleShot(0, this, [this, why = sent.error().text()] { lost(why); });
            return false;
        }
        return true;
    }, std::move(installationFolder))
    , m_tray(std::make_unique<QSystemTrayIcon>())
    , m_menu(std::make_unique<QMenu>())
{
    m_tray->setContextMenu(m_menu.get());
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos() - QPoint(0, 16));
    });
    m_reconnect = new QTimer(this);
    m_reconnect->setInterval(ReconnectMs);
    QObject::connect(m_reconnect, &QTimer::timeout, this, [this] { connectToService(); });
    m_notifications = new DesktopNotifications(QDBusConnection::sessionBus(), this);
    lost({});
    m_tray->show();
    connectToService();
    m_look = new QTimer(this);
    m_look->setInterval(LookMs);
    QObject::connect(m_look, &QTimer::timeout, this, [this] { look(); });
    m_look->start();
    look();
}

void AgentTray::look()
{
    // Qt shows the icon through the StatusNotifierItem protocol where the desktop has
    // a watcher for it, else in an XEmbed tray; with neither the icon is nowhere.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        m_session.noTray();
    m_session.checkScheduledScan(std::chrono::steady_clock::now());
}

void AgentTray::openReport()
{
    if (auto started = m_session.openReport(); !started)
        std::fprintf(stderr, "vodazedad-agent: the report could not be opened: %s\n", started.error().text().c_str());
}

void AgentTray::showNotice(const service::DesktopNotice& notice)
{
    const QIcon icon = trayIcon(service::noticePicture(notice));
    if (m_notifications->available() && m_notifications->show(notice, icon, [this] { openReport(); }))
        return;
    // No notification server: the tray's balloon where there is a tray, else the log.
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        m_tray->showMessage(qt(notice.summary), qt(notice.body), icon, notice.critical ? 0 : 10'000);
        return;
    }
    std::fprintf(stderr, "vodazedad-agent: %s: %s\n", notice.summary.c_str(), notice.body.c_str());
}

AgentTray::~AgentTray() = default;

void AgentTray::connectToService()
{
    auto connection = platform::AgentConnection::connect(m_runtimeFolder);
    if (!connection)
        return;
    m_connection.emplace(std::move(*connection));
    m_reconnect->stop();
    m_notifier = new QSocketNotifier(m_connection->fd(), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readService(); });
    std::fputs("vodazedad-agent: connected to the guard service\n", stderr);
    m_session.connected();
}

void AgentTray::lost(const std::string& why)
{
    if (m_connection && !why.empty())
        std::fprintf(stderr, "vodazedad-agent: the guard service is gone (%s); connecting again every %d s\n", why.c_str(), ReconnectMs / 1000);
    delete m_notifier;
    m_notifier = nullptr;
    m_connection.reset();
    if (m_alert) {
        // No one is waiting for this answer any more: the preset choice stands.
        m_alert->withdraw();
    }
    m_tray->setIcon(trayIcon(service::TrayIcon::GuardOff));
    m_tray->setToolTip(qt(std::string(service::TrayTip)) + "\n" + qt(service::serviceNotRunningText()));
    rebuildMenu();
    m_reconnect->start();
}

void AgentTray::readService()
{
    if (!m_connection)
        return;
    auto messages = m_connection->receive();
    if (!messages) {
        lost(messages.error().text());
        return;
    }
    for (const ap::Message& message : *messages)
        m_session.handle(message);
}

void AgentTray::rebuildMenu()
{
    fillTrayMenu(*m_menu, m_session.trayState(), m_connection.has_value(), [this](std::uint32_t id) { menuCommand(id); });
}

void AgentTray::menuCommand(std::uint32_t menuId)
{
    // A check shows the service's state, never the click: put it back until the
    // service tells the new state.
    rebuildMenu();
    if (menuId == ap::MenuQuit) {
        const auto answer = QMessageBox::question(nullptr, qt(std::string(service::TrayTip)), qt(service::quitQuestion()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    m_session.trayCommand(menuId);
}

void AgentTray::showTrayState(const ap::TrayState& state)
{
    // The icon and the tip tell protection; the menu's Guard check tells the switch.
    m_tray->setIcon(trayIcon(service::trayIconFor(state)));
    m_tray->setToolTip(qt(std::string(service::TrayTip)) + "\n" + qt(service::trayStatusText(state)));
    rebuildMenu();
}

void AgentTray::showAlert(std::uint32_t alertId, const service::AlertInputs& inputs)
{
    m_alertId = alertId;
    m_alert = new AlertDialog(inputs, [this, alertId](service::AlertChoice choice) { m_session.answerAlert(alertId, choice); });
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    // An ordinary window: it comes up in front but takes no keystrokes meant for
    // another window, and the desktop may move it, minimise it or put it behind.
    m_alert->setAttribute(Qt::WA_ShowWithoutActivating);
    m_alert->show();
    m_alert->raise();
}

void AgentTray::closeAlert(std::uint32_t alertId)
{
    if (m_alert && m_alertId == alertId)
        m_alert->withdraw();
}

void AgentTray::showMessage(const ap::MessageBox& box)
{
    showBox(boxIcon(box.icon), qt(box.caption), qt(box.text));
}

void AgentTray::showCommandOutcome(std::uint32_t menuId, ap::CommandOutcome outcome)
{
    const std::string text = service::commandOutcomeText(menuId, outcome);
    if (!text.empty())
        showBox(QMessageBox::Information, qt(std::string(service::TrayTip)), qt(text));
}

} // namespace vz::agent

/*
 * Sends notices to the freedesktop notification server over D-Bus and maps its action signals back
 * to callbacks. The constructor subscribes to ActionInvoked and NotificationClosed and asks for
 * GetCapabilities in the background. show builds a Notify call and, once the server replies with
 * an id, stores the notice's open-report callback under that id in m_actions. actionInvoked runs
 * and removes that callback, while notificationClosed only removes it. m_actions is capped at
 * MaxRemembered entries by dropping the smallest id.
 */
#include "service/agent/desktop_notifications.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>

#include <cstdio>

namespace vz::agent {

namespace {

// The "image-data" hint: raw RGBA rows, the form every server reads (an icon name
// would need an installed icon theme entry, which the program has not).
struct NotificationImage {
    QImage image;
};

// Writes the image as the notification spec's image structure: width, height, row stride,
// has-alpha, bits per sample, channel count, then the pixel bytes.
QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& picture)
{
    // Converted to RGBA8888 so the bytes match the 4-channel, 8-bit layout declared next, whatever
    // format the pixmap had.
    const QImage rgba = picture.image.convertToFormat(QImage::Format_RGBA8888);
    out.beginStructure();
    // bytesPerLine is sent as the stride because rows may be padded; a 64-pixel RGBA row is 256
    // bytes.
    out << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), static_cast<qsizetype>(rgba.sizeInBytes()));
    out.endStructure();
    return out;
}

// qDBusRegisterMetaType needs a demarshalling operator as well; this one reads nothing.
const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&)
{
    // Only ever sent.
    return in;
}

QString qt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

} // namespace vz::agent

Q_DECLARE_METATYPE(vz::agent::NotificationImage)

namespace vz::agent {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Registration must come before the first show, which puts a NotificationImage into the hints
    // map.
    qDBusRegisterMetaType<NotificationImage>();
    // These signals arrive for every notification on the server, other programs' included;
    // actionInvoked acts only on the ids held in m_actions.
    m_bus.connect(Service, Path, Interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
    // Whether the server reads markup in the body; until it says, the body is escaped,
    // which costs a server without markup only the look of "&", "<" and ">".
    auto* asked = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(Service, Path, Interface, "GetCapabilities")), this);
    // On an error reply, m_bodyMarkup stays true, so bodies go on being escaped.
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QStringList> reply = *call;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains("body-markup");
        call->deleteLater();
    });
}

bool DesktopNotifications::available() const
{
    // A disconnected bus or a missing interface gives false before the registration query is made.
    return m_bus.isConnected() && m_bus.interface() != nullptr && m_bus.interface()->isServiceRegistered(Service).value();
}

// Returns true once the call is queued; a server that then rejects it is only logged to stderr and
// never reported to the caller.
bool DesktopNotifications::show(const service::DesktopNotice& notice, const QIcon& icon, std::function<void()> openReport)
{
    if (!m_bus.isConnected())
        return false;
    QStringList actions;
    // The action list is made of key/label pairs; both keys carry the same label, and
    // actionInvoked accepts either one.
    if (notice.openReport && openReport) {
        // "default" is what a click on the notification itself does.
        actions << "default" << qt(service::openReportText()) << OpenReportKey << qt(service::openReportText());
    }
    QVariantMap hints;
    // On the spec's urgency scale, 2 is critical and 1 is normal.
    hints["urgency"] = QVariant::fromValue(static_cast<uchar>(notice.critical ? 2 : 1));
    hints["desktop-entry"] = QString("vodazedad-agent");
    hints["image-data"] = QVariant::fromValue(NotificationImage { icon.pixmap(64, 64).toImage() });
    const QString body = m_bodyMarkup ? qt(notice.body).toHtmlEscaped() : qt(notice.body);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "Notify");
    // Arguments follow Notify's order: app name, replaces-id 0 (a new notification), no icon name,
    // summary, body, actions, hints, then timeout. A critical notice gets 0, so it never expires;
    // others get -1, the server's default.
    call << QString("Vantrelo Vodazedad Guard") << 0u << QString() << qt(notice.summary) << body << actions << hints
         << (notice.critical ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The callback moves into the lambda and is stored only if the server returns an id and the
    // notice offered the action.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, openReport = std::move(openReport), offered = notice.openReport](QDBusPendingCallWatcher* reply) {
        QDBusPendingReply<uint> id = *reply;
        reply->deleteLater();
        if (id.isError()) {
            std::fprintf(stderr, "vodazedad-agent: the desktop's notifications did not take a notice: %s\n",
                id.error().message().toUtf8().constData());
            return;
        }
        if (!offered || !openReport)
            return;
        // At the cap, the smallest id is dropped to make room, because std::map orders its entries
        // by id.
        if (m_actions.size() >= MaxRemembered)
            m_actions.erase(m_actions.begin());
        m_actions[id.value()] = openReport;
    });
    return true;
}

void DesktopNotifications::actionInvoked(uint id, const QString& key)
{
    auto found = m_actions.find(id);
    if (found == m_actions.end() || (key != OpenReportKey && key != "default"))
        return;
    // The callback is copied and its entry erased before it runs, so a second click does nothing
    // and a callback that sends a new notice cannot touch a removed entry.
    const std::function<void()> open = found->second;
    m_actions.erase(found);
    open();
}

// Forgets the action however the notification closed; the reason is ignored.
void DesktopNotifications::notificationClosed(uint id, uint)
{
    m_actions.erase(id);
}

} // namespace vz::agent

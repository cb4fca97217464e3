/*
 * Plays a desktop's session-bus services in a process of their own: a QCoreApplication connects to
 * the given bus, exports a notification server and, when asked, a status-notifier watcher, and
 * both append what clients call to one shared log file. Notify calls become single tab-separated
 * lines with ids counting up from 1; each registered tray item becomes an "sni" line. The test
 * drives the server through a file descriptor of newline-ended commands, turning "invoke ID KEY"
 * into an ActionInvoked signal. "ready" is logged only after every registration succeeded; failing
 * to connect or register exits with 3, 4 or 5.
 */
#include "tests/service/agent/fake_desktop_servers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <unistd.h>

namespace vz::test {

namespace {

// Opening in append mode and closing after each line flushes it at once, so the test reading the
// log from another process sees every line as soon as it is written.
void logLine(const std::string& path, const QString& line)
{
    std::ofstream out(path, std::ios::app);
    out << line.toStdString() << "\n";
}

class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationServer(std::string log) : m_log(std::move(log)) {}

public slots:
    // The unnamed parameters are the notification to replace, the icon and the timeout, all
    // ignored; each call gets a fresh id, so replacing never happens.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body, const QStringList& actions,
        const QVariantMap& hints, int)
    {
        const uint id = ++m_last;
        QString escaped = body;
        // Body line breaks are written as the two characters \n so each call stays on one log
        // line.
        escaped.replace('\n', "\\n");
        // "-" marks a call without an urgency hint.
        const QString urgency = hints.contains("urgency") ? QString::number(hints.value("urgency").toUInt()) : QString("-");
        logLine(m_log, QString("notify\t%1\t%2\t%3\t%4\t%5\t%6\t%7").arg(id).arg(app, summary, escaped, actions.join('|'),
            QStringList(hints.keys()).join(','), urgency));
        return id;
    }
    QStringList GetCapabilities() { return { "actions", "body", "body-markup" }; }
    void CloseNotification(uint) {}
    // Qt D-Bus sends the reference parameters back as further return values after the returned
    // name.
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolRevision)
    {
        vendor = "vodazedad-tests";
        version = "1";
        protocolRevision = "1.2";
        return "fake-notifications";
    }

private:
    std::string m_log;
    uint m_last = 0;
};

class FakeStatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeStatusNotifierWatcher(std::string log) : m_log(std::move(log)) {}
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // Nothing is deduplicated: registering the same service twice lists and logs it twice.
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items << service;
        logLine(m_log, "sni " + service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    std::string m_log;
    QStringList m_items;
};

} // namespace

void runFakeDesktopServers(const std::string& busAddress, const std::string& logPath, int commandFd, bool statusNotifierWatcher)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int argc = 1;
    char name[] = "fake-desktop";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    // The connection is named so it stays apart from any default session connection in this
    // process.
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), "fake-desktop");
    if (!bus.isConnected())
        ::_exit(3);
    FakeNotificationServer notifications(logPath);
    // Export everything so clients can call the slots, see the signals and read the watcher's
    // properties.
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
    if (!bus.registerObject("/org/freedesktop/Notifications", &notifications, exported) || !bus.registerService("org.freedesktop.Notifications"))
        ::_exit(4);
    FakeStatusNotifierWatcher watcher(logPath);
    if (statusNotifierWatcher
        && (!bus.registerObject("/StatusNotifierWatcher", &watcher, exported) || !bus.registerService("org.kde.StatusNotifierWatcher")))
        ::_exit(5);
    // "invoke ID KEY": the person chose an action of a notification.
    QSocketNotifier commands(commandFd, QSocketNotifier::Read);
    std::string pending;
    // Reads up to 256 bytes at a time and keeps any unfinished line for the next read; end of file
    // or a read error ends the event loop.
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(commandFd, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Each pass takes one complete line and then erases it with its newline; a tail without a
        // newline waits in pending.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const QStringList words = QString::fromStdString(pending.substr(0, end)).split(' ');
            // Anything but exactly three words starting with invoke is skipped.
            if (words.size() != 3 || words[0] != "invoke")
                continue;
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
            // ActionInvoked carries the notification id as an unsigned number and the action key
            // as a string.
            signal << words[1].toUInt() << words[2];
            bus.send(signal);
        }
    });
    logLine(logPath, "ready");
    QCoreApplication::exec();
    ::_exit(0);
}

} // namespace vz::test

#include "fake_desktop_servers.moc"

#include "platform/journal/machine_log.h"

#include "common/environment.h"
#include "common/printable_text.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr const char* JournalSocketVariable = "VODAZEDAD_JOURNAL_SOCKET";
constexpr const char* SyslogSocketVariable = "VODAZEDAD_SYSLOG_SOCKET";
constexpr int DaemonFacility = 3;

std::string orDefault(const char* variable, const char* fallback)
{
    std::string value = environment::variable(variable);
    return value.empty() ? fallback : value;
}

// One field of the native protocol: "NAME=value\n", or for a value with a line end
// "NAME\n", its length as 64-bit little-endian, the bytes, "\n".
void appendField(std::string& out, const std::string& name, const std::string& value)
{
    if (value.find('\n') == std::string::npos) {
        out += name + "=" + value + "\n";
        return;
    }
    out += name + "\n";
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xff);
    out += value + "\n";
}

// A field's name as the journal takes it: upper-case letters, digits and "_".
std::string fieldName(const std::string& name)
{
    std::string out = "VODAZEDAD_";
    for (char c : name)
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
    return out;
}

// Sends one datagram to a Unix socket; false when nobody listens there.
bool sendTo(const std::string& path, const std::string& datagram)
{
    sockaddr_un address {};
    if (path.size() >= sizeof(address.sun_path))
        return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ssize_t sent;
    do
        sent = ::sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(datagram.size());
}

} // namespace

MachineLog::MachineLog(std::string identifier)
    : m_identifier(std::move(identifier))
    , m_journalSocket(orDefault(JournalSocketVariable, "/run/systemd/journal/socket"))
    , m_syslogSocket(orDefault(SyslogSocketVariable, "/dev/log"))
{
}

std::string MachineLog::journalDatagram(const SystemLogEntry& entry) const
{
    std::string out;
    appendField(out, "MESSAGE", entry.message);
    appendField(out, "PRIORITY", std::to_string(static_cast<int>(entry.priority)));
    appendField(out, "SYSLOG_IDENTIFIER", m_identifier);
    appendField(out, "SYSLOG_FACILITY", std::to_string(DaemonFacility));
    for (const auto& [name, value] : entry.fields)
        appendField(out, fieldName(name), value);
    return out;
}

std::string MachineLog::syslogLine(const SystemLogEntry& entry) const
{
    std::string line = "<" + std::to_string(DaemonFacility * 8 + static_cast<int>(entry.priority)) + ">" + m_identifier + "["
        + std::to_string(::getpid()) + "]: " + printableText(entry.message);
    for (const auto& [name, value] : entry.fields)
        line += " " + fieldName(name) + "=" + printableText(value);
    return line;
}

void MachineLog::write(const SystemLogEntry& entry)
{
    if (sendTo(m_journalSocket, journalDatagram(entry)))
        return;
    // Where no journal listens, syslog; a machine with neither keeps the entry in the
    // service's own log and records only.
    sendTo(m_syslogSocket, syslogLine(entry));
}

} // namespace vz::platform

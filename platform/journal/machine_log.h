#pragma once

#include "common/system_log.h"

#include <string>

namespace vz::platform {

// The journal's native protocol on its socket (/run/systemd/journal/socket): MESSAGE,
// PRIORITY, SYSLOG_IDENTIFIER and the entry's fields as VODAZEDAD_<NAME>, a value with a
// line end in the protocol's binary form. Where no journal listens, one syslog line on
// /dev/log (facility daemon) with the fields after the message, every byte printable.
// VODAZEDAD_JOURNAL_SOCKET and VODAZEDAD_SYSLOG_SOCKET name other sockets (tests).
class MachineLog final : public SystemLog {
public:
    explicit MachineLog(std::string identifier);
    void write(const SystemLogEntry& entry) override;

    // The journal's datagram and the syslog line of an entry (tests read them).
    std::string journalDatagram(const SystemLogEntry& entry) const;
    std::string syslogLine(const SystemLogEntry& entry) const;

private:
    std::string m_identifier;
    std::string m_journalSocket;
    std::string m_syslogSocket;
};

} // namespace vz::platform

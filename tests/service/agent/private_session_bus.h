#pragma once

#include <string>
#include <sys/types.h>

namespace vz::test {

// A session bus of the test's own: dbus-daemon, started here on a socket in `folder`,
// ended with this object. Any user may connect, so that the agent (nobody) and the
// test's servers (root) meet on it; the machine's own session bus is never used.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::string& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return m_address; }

private:
    pid_t m_daemon = -1;
    std::string m_address;
};

} // namespace vz::test

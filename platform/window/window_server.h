#pragma once

#include "common/result.h"
#include "platform/window/window_endpoint.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace vz::platform {

// What one window lets its senders hold at a time. A sender that connects and sends
// nothing, or sends a byte now and then, costs one slot of its user until its time is
// up; a user past a limit loses the new connection, never anyone else's.
struct WindowServerLimits {
    std::size_t connectionsPerUser = 8;
    std::size_t connections = 128;
    // Request bytes announced by one user's open connections together.
    std::size_t bytesPerUser = 4u << 20;
    // From the connection to the last byte of its request.
    std::chrono::milliseconds requestTime = WindowEndpoint::DefaultRequestTimeout;
};

// Serves a window's senders side by side without ever waiting for one of them: each
// call takes the senders waiting, reads what each has sent by now, handles every request
// that is whole (the handler runs on the caller's thread) and answers it, and drops the
// senders past their time or their limits. The caller's loop goes on at once.
class WindowServer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit WindowServer(WindowEndpoint endpoint, WindowServerLimits limits = {}, Now now = Clock::now);

    struct Served {
        std::size_t handled = 0; // requests handed to the handler
        std::size_t dropped = 0; // senders closed unanswered
    };
    // Never blocks on a sender; fails only when the listening socket itself fails.
    Result<Served> serveWaiting(const WindowHandler& handler);

    // Readable when a new sender waits (those already taken are read on every call).
    int pollFd() const { return m_endpoint.pollFd(); }
    std::size_t openConnections() const { return m_connections.size(); }
    const WindowEndpoint& endpoint() const { return m_endpoint; }

private:
    struct Connection {
        UniqueFd fd;
        WindowPeer who;
        Clock::time_point deadline;
        std::vector<std::uint8_t> received;
        std::size_t wanted = 0; // the header's size, then the whole request's
        bool headerRead = false;
        window_protocol::Header header;
    };
    enum class Progress { Waiting, Whole, Broken };

    Result<void> acceptWaiting(Served& served);
    Progress readSome(Connection& connection);
    bool overUserLimits(const WindowPeer& who, std::size_t announced) const;
    void answer(Connection& connection, const WindowHandler& handler);

    WindowEndpoint m_endpoint;
    WindowServerLimits m_limits;
    Now m_now;
    std::vector<Connection> m_connections;
    bool m_serving = false;
};

} // namespace vz::platform

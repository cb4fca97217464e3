// Serving a window's senders side by side: every connection is read as far as it has
// come, none is waited for.
#include "platform/window/window_server.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace vz::platform {

namespace {

namespace wp = window_protocol;

// Bounds one call's accepts, so that a flood of connections cannot hold the caller's
// loop; the rest wait in the backlog for the next call.
constexpr std::size_t MaxAcceptsPerCall = 256;

} // namespace

WindowServer::WindowServer(WindowEndpoint endpoint, WindowServerLimits limits, Now now)
    : m_endpoint(std::move(endpoint))
    , m_limits(limits)
    , m_now(std::move(now))
{
}

bool WindowServer::overUserLimits(const WindowPeer& who, std::size_t announced) const
{
    std::size_t connections = 0;
    std::size_t bytes = announced;
    for (const Connection& c : m_connections) {
        if (c.who.uid != who.uid)
            continue;
        ++connections;
        if (c.headerRead)
            bytes += c.header.length;
    }
    // The connection asked about is counted already once it was taken.
    return connections > m_limits.connectionsPerUser || bytes > m_limits.bytesPerUser;
}

Result<void> WindowServer::acceptWaiting(Served& served)
{
    for (std::size_t taken = 0; taken < MaxAcceptsPerCall; ++taken) {
        auto accepted = m_endpoint.acceptPeer();
        if (!accepted)
            return accepted.error();
        if (!*accepted)
            return Success {};
        const std::size_t sameUser = static_cast<std::size_t>(std::count_if(
            m_connections.begin(), m_connections.end(), [&](const Connection& c) { return c.who.uid == (*accepted)->who.uid; }));
        if (m_connections.size() >= m_limits.connections || sameUser >= m_limits.connectionsPerUser) {
            ++served.dropped; // closed as it goes out of scope
            continue;
        }
        Connection connection;
        connection.fd = std::move((*accepted)->connection);
        connection.who = std::move((*accepted)->who);
        connection.deadline = m_now() + m_limits.requestTime;
        connection.wanted = wp::HeaderSize;
        m_connections.push_back(std::move(connection));
    }
    return Success {};
}

WindowServer::Progress WindowServer::readSome(Connection& c)
{
    for (;;) {
        if (c.received.size() == c.wanted) {
            if (c.headerRead)
                return Progress::Whole;
            if (wp::decodeHeader(c.received.data(), c.header) != wp::HeaderCheck::Valid)
                return Progress::Broken;
            c.headerRead = true;
            if (overUserLimits(c.who, 0))
                return Progress::Broken;
            c.wanted = wp::HeaderSize + c.header.length;
            continue;
        }
        // Only what the request still lacks: bytes past it mark a broken sender.
        const std::size_t have = c.received.size();
        c.received.resize(c.wanted);
        const ssize_t n = ::recv(c.fd.get(), c.received.data() + have, c.wanted - have, MSG_DONTWAIT);
        c.received.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0)
            continue;
        if (n == 0)
            return Progress::Broken; // closed before its request was whole
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Progress::Waiting : Progress::Broken;
    }
}

void WindowServer::answer(Connection& c, const WindowHandler& handler)
{
    WindowMessage message;
    message.kind = c.header.kind;
    message.parameter = c.header.parameter;
    message.data.assign(c.received.begin() + static_cast<std::ptrdiff_t>(wp::HeaderSize), c.received.end());
    message.sender = c.who;
    const std::uint32_t result = handler(message);
    if (message.kind != wp::Kind::CopyData)
        return;
    // Eight bytes always fit the empty send buffer of a fresh connection; a sender that
    // stopped waiting misses its answer, the message was handled all the same.
    const auto bytes = wp::encodeAnswer(result);
    ignoreError(::send(c.fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL), "the sender stopped waiting; the message was handled");
}

Result<WindowServer::Served> WindowServer::serveWaiting(const WindowHandler& handler)
{
    Served served;
    // A handler that comes back here (a loop that serves the window while it waits)
    // finds nothing to do: the connection it answers is still in hand.
    if (m_serving)
        return served;
    m_serving = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave { m_serving };
    auto accepted = acceptWaiting(served);
    // The connections taken already are served even when the listening socket fails.
    for (std::size_t i = 0; i < m_connections.size();) {
        Connection& c = m_connections[i];
        const Progress progress = readSome(c);
        bool done = false;
        if (progress == Progress::Whole) {
            answer(c, handler);
            ++served.handled;
            done = true;
        } else if (progress == Progress::Broken || m_now() >= c.deadline) {
            ++served.dropped;
            done = true;
        }
        if (done)
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    if (!accepted)
        return accepted.error();
    return served;
}

} // namespace vz::platform

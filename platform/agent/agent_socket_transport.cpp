/*
 * Runs the service's side of every agent connection on the service's one thread. `create` opens
 * the agent window endpoint of the runtime folder. Each `exchange` call polls the endpoint and all
 * connections, reads and flushes every agent, and drops the broken or stalled ones. It then
 * accepts newcomers and returns all of this as one list of events. Each connection holds its own
 * frame reader, its queue of unsent bytes and its peer's uid. `send` appends an encoded frame to
 * that queue and flushes what the socket takes at once.
 */
#include "platform/agent/agent_socket_transport.h"

#include "service/session/agent_names.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace vz::platform {

namespace ap = service::agent_protocol;
using service::AgentEvent;

// The constructor is private, so a transport exists only once its endpoint has been made; an
// endpoint failure is returned as it is.
Result<std::unique_ptr<SocketAgentTransport>> SocketAgentTransport::create(const std::string& runtimeFolder)
{
    auto endpoint = WindowEndpoint::create(service::AgentWindowTitle, runtimeFolder);
    if (!endpoint)
        return endpoint.error();
    return std::unique_ptr<SocketAgentTransport>(new SocketAgentTransport(std::move(*endpoint)));
}

std::vector<AgentEvent> SocketAgentTransport::exchange(std::chrono::milliseconds wait)
{
    std::vector<pollfd> fds;
    // Index 0 is the listening endpoint. POLLOUT is asked only of connections with queued output,
    // because an idle socket is always writable and would end the wait at once.
    fds.push_back(pollfd { m_endpoint.pollFd(), POLLIN, 0 });
    for (const auto& [id, connection] : m_connections)
        fds.push_back(pollfd { connection.fd.get(), static_cast<short>(POLLIN | (connection.out.empty() ? 0 : POLLOUT)), 0 });
    // Poll serves only to wait: an interrupted wait is served as usual, but any other failure
    // returns no events and reads no connection this call.
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
        return {};

    std::vector<AgentEvent> events;
    // Each agent is served by what it has sent and what waits for it, whatever poll said,
    // within the call's reading budget; an agent whose frame has not come whole in time
    // goes (one that sends a byte now and then would otherwise be read forever).
    std::vector<service::AgentId> broken;
    std::size_t budget = ReadAllCall;
    // One instant for the whole call. If `readFrom` sets `frameBegun` after it, the difference is
    // negative and never over FrameTime.
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, connection] : m_connections) {
        if (!readFrom(id, connection, events, budget) || !flush(connection)
            || (connection.frameBegun && now - *connection.frameBegun > FrameTime))
            broken.push_back(id);
    }
    // Connections are erased only after the loop, because erasing during the iteration would
    // invalidate it. Each Gone event follows that agent's Received events of this call.
    for (service::AgentId id : broken) {
        m_connections.erase(id);
        AgentEvent event;
        event.kind = AgentEvent::Kind::Gone;
        event.id = id;
        events.push_back(std::move(event));
    }
    // Accepting comes after the drops, so connections freed this call no longer count in `admits`.
    for (std::size_t taken = 0; taken < AcceptPerCall; ++taken) {
        auto accepted = m_endpoint.acceptPeer();
        // A failed accept or an empty result both end accepting for this call.
        if (!accepted || !*accepted)
            break;
        const WindowPeer& who = (*accepted)->who;
        // Past the user's share the newcomer is closed at once (it goes with `accepted`).
        if (!admits(who.uid))
            continue;
        const service::AgentId id = m_nextId++;
        // The fields in order: the socket, a fresh reader, an empty out queue, the peer's uid and
        // no frame begun.
        m_connections[id] = Connection { std::move((*accepted)->connection), {}, {}, who.uid, std::nullopt };
        AgentEvent event;
        event.kind = AgentEvent::Kind::Connected;
        event.id = id;
        event.peer = service::AgentPeer { who.uid, who.gid, who.pid, who.groups };
        events.push_back(std::move(event));
    }
    return events;
}

// Root's connections are neither limited nor counted. For example, a uid that holds 8 connections
// is refused a ninth, and any non-root uid is refused once 256 non-root connections exist.
bool SocketAgentTransport::admits(uid_t uid) const
{
    if (uid == 0)
        return true;
    std::size_t all = 0;
    std::size_t theirs = 0;
    for (const auto& [id, connection] : m_connections) {
        if (connection.uid == 0)
            continue;
        ++all;
        if (connection.uid == uid)
            ++theirs;
    }
    return theirs < MostPerUser && all < MostAgents;
}

// Reads until the socket would block, this agent's ReadPerCall is reached, or the shared budget is
// spent. Each whole message becomes a Received event. False means a closed peer, a socket error or
// a frame the reader rejects.
bool SocketAgentTransport::readFrom(service::AgentId id, Connection& connection, std::vector<AgentEvent>& events, std::size_t& budget)
{
    std::uint8_t chunk[16 * 1024];
    std::size_t taken = 0;
    bool tookFrame = false;
    // The limits are checked before each read, so one chunk may pass them by up to 16 KiB: after
    // 120 KiB, one more full chunk makes 136 KiB.
    while (taken < ReadPerCall && budget > 0) {
        const ssize_t n = ::recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        taken += static_cast<std::size_t>(n);
        // `min` keeps the unsigned budget from wrapping below zero when the last chunk is larger
        // than what remains.
        budget -= std::min(budget, static_cast<std::size_t>(n));
        if (connection.reader.feed(chunk, static_cast<std::size_t>(n)) == ap::FrameReader::State::Broken)
            return false;
        while (std::optional<ap::Message> message = connection.reader.next()) {
            tookFrame = true;
            AgentEvent event;
            event.kind = AgentEvent::Kind::Received;
            event.id = id;
            event.message = std::move(*message);
            events.push_back(std::move(event));
        }
        if (connection.reader.broken())
            return false;
    }
    // The time runs from the first byte of a frame: a whole frame taken starts it anew.
    if (connection.reader.pending() == 0 || tookFrame)
        connection.frameBegun.reset();
    if (connection.reader.pending() != 0 && !connection.frameBegun)
        connection.frameBegun = std::chrono::steady_clock::now();
    return true;
}

// A would-block leaves the rest queued and counts as healthy; any other error counts as broken.
// With MSG_NOSIGNAL, a vanished peer gives an error instead of a signal.
bool SocketAgentTransport::flush(Connection& connection)
{
    while (!connection.out.empty()) {
        const ssize_t n = ::send(connection.fd.get(), connection.out.data(), connection.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // Only the bytes the socket took are removed, so the next flush resumes at the first
        // unsent byte.
        connection.out.erase(connection.out.begin(), connection.out.begin() + n);
    }
    return true;
}

bool SocketAgentTransport::send(service::AgentId id, const ap::Message& message)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return false;
    const std::vector<std::uint8_t> frame = ap::encode(message);
    Connection& connection = found->second;
    // An agent that takes nothing is not waited for: past the bound it is dropped.
    if (connection.out.size() + frame.size() > MaxQueued || (connection.out.insert(connection.out.end(), frame.begin(), frame.end()), !flush(connection))) {
        m_connections.erase(found);
        return false;
    }
    return true;
}

// An unknown id is ignored. As with a drop in `send`, no Gone event follows.
void SocketAgentTransport::drop(service::AgentId id)
{
    m_connections.erase(id);
}

} // namespace vz::platform

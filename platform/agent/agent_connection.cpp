/*
 * Connects to the guard service's agent window and exchanges agent-protocol messages with it.
 * connect makes the descriptor non-blocking, so receive returns at once. It reads 16 KiB chunks
 * until the socket would block, feeds each into m_reader and collects every complete message. A
 * message split across chunks or calls is returned once its last bytes arrive. send encodes one
 * message and writes it whole within SendTime.
 */
#include "platform/agent/agent_connection.h"

#include "platform/window/unix_window_channel.h"
#include "platform/window/window_protocol.h"
#include "service/session/agent_names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace vz::platform {

namespace ap = service::agent_protocol;

Result<AgentConnection> AgentConnection::connect(const std::string& runtimeFolder)
{
    UniqueFd fd = connectToWindow(runtimeFolder, service::AgentWindowTitle, SendTime);
    if (!fd.valid())
        return Error::fromErrno("connect", ECONNREFUSED, std::string(service::AgentWindowTitle));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Error::fromErrno("fcntl", errno, std::string(service::AgentWindowTitle));
    return AgentConnection(std::move(fd));
}

Result<std::vector<ap::Message>> AgentConnection::receive()
{
    std::vector<ap::Message> messages;
    std::uint8_t chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        // Zero bytes means the peer closed the connection; any messages already decoded in this
        // call are dropped with the error.
        if (n == 0)
            return Error::fromErrno("recv", ECONNRESET, "the guard service closed the connection");
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return Error::fromErrno("recv", errno, "the guard service's connection");
        }
        m_reader.feed(chunk, static_cast<std::size_t>(n));
        while (std::optional<ap::Message> message = m_reader.next())
            messages.push_back(std::move(*message));
        // Once the reader is broken the stream cannot be resynchronised, so the connection is
        // reported as failed.
        if (m_reader.broken())
            return Error::withText("recv", "the guard service sent what is no message");
    }
    return messages;
}

Result<void> AgentConnection::send(const ap::Message& message)
{
    const std::vector<std::uint8_t> frame = ap::encode(message);
    const IoOutcome outcome = writeAll(m_fd.get(), frame.data(), frame.size(), std::chrono::steady_clock::now() + SendTime);
    // A write that runs out of time is reported as ETIMEDOUT, and any other incomplete write as
    // ECONNRESET.
    if (outcome != IoOutcome::Done)
        return Error::fromErrno("send", outcome == IoOutcome::TimedOut ? ETIMEDOUT : ECONNRESET, "the guard service's connection");
    return Success {};
}

} // namespace vz::platform

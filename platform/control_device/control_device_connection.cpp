/*
 * Adapts ControlDeviceClient to the service's DriverConnection. `open` connects and clears the
 * hang-up mark, and `control` forwards calls, turning handed-over descriptors into held files.
 * `registerRequestEvent` gives the driver an eventfd, which `waitForRequest` then polls together
 * with the connection. The watch calls move the driver's group descriptor into a WatchKeeper
 * (`keepWatch`), back to the driver (`handWatchBack`), or let it go (`dropWatch`). Calls that talk
 * to the driver fail with ENOTCONN or false until `open` has succeeded.
 */
#include "platform/control_device/control_device_connection.h"

#include "driver/control_codes.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::platform {

ControlDeviceConnection::ControlDeviceConnection(std::string socketPath)
    : m_socketPath(std::move(socketPath))
{
}

Result<void> ControlDeviceConnection::open()
{
    // A failed open leaves any earlier client as it was. On success, `emplace` destroys the old
    // client, whose destructor closes its connection, and the hang-up mark starts afresh.
    auto client = ControlDeviceClient::open(m_socketPath);
    if (!client)
        return client.error();
    m_client.emplace(std::move(*client));
    m_hungUp = false;
    return Success {};
}

Result<service::DriverReply> ControlDeviceConnection::control(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength)
{
    if (!m_client)
        return Error::fromErrno("control device", ENOTCONN, m_socketPath);
    // The driver's status is not judged here; the caller gets it in the reply.
    auto reply = m_client->call(code, input, outputLength);
    if (!reply)
        return reply.error();
    service::DriverReply result { reply->status, reply->information, std::move(reply->input), std::move(reply->output), {} };
    for (UniqueFd& descriptor : reply->descriptors) {
        // `release` hands ownership of the descriptor to `holdDescriptor`, so each one is closed
        // exactly once, whether it is held or not.
        auto held = files::holdDescriptor(descriptor.release());
        if (held)
            result.files.push_back(std::move(*held));
        // Anything but a regular file was closed: the request is tested by its name.
    }
    return result;
}

Result<service::DriverReply> ControlDeviceConnection::registerRequestEvent()
{
    if (!m_client)
        return Error::fromErrno("control device", ENOTCONN, m_socketPath);
    // Any earlier eventfd is closed and replaced, so only the newest one is registered from this
    // side.
    m_requestEvent = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_requestEvent.valid())
        return Error::fromErrno("eventfd", errno);
    // Handle 1: the first descriptor that rides with the call.
    const std::array<std::uint8_t, 4> handle { 1, 0, 0, 0 };
    const int descriptors[] = { m_requestEvent.get() };
    auto reply = m_client->call(driver::IOCTL_GUARD_REGISTER_EVENTS, handle, 4, descriptors);
    if (!reply)
        return reply.error();
    return service::DriverReply { reply->status, reply->information, std::move(reply->input), std::move(reply->output), {} };
}

bool ControlDeviceConnection::waitForRequest(std::chrono::milliseconds limit)
{
    // After a hang-up nothing is polled. False means a dead connection, a time-out or no request
    // alike.
    if (broken())
        return false;
    // The connection is watched with the event: a daemon that dies is noticed at once,
    // not at the next call.
    pollfd watched[2] = {
        { m_client && m_client->fd() >= 0 ? m_client->fd() : -1, POLLRDHUP, 0 },
        { m_requestEvent.valid() ? m_requestEvent.get() : -1, POLLIN, 0 },
    };
    // A time-out and a failed poll both count as no request.
    if (::poll(watched, 2, static_cast<int>(limit.count())) <= 0)
        return false;
    // Any event on the connection is checked by peeking. Only a real hang-up ends the wait;
    // otherwise the request event is still looked at.
    if (watched[0].revents != 0 && hungUp())
        return false;
    if ((watched[1].revents & POLLIN) == 0)
        return false;
    std::uint64_t count = 0;
    // Reading the eventfd returns its count and clears it. A request is reported only for a full
    // 8-byte read of a nonzero count.
    return ::read(m_requestEvent.get(), &count, sizeof count) == sizeof count && count != 0;
}

bool ControlDeviceConnection::hungUp()
{
    std::uint8_t byte = 0;
    // A byte, end of stream, or any error other than would-block or EINTR sets the mark. It is
    // never cleared until the next `open`.
    const ssize_t got = ::recv(m_client->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    m_hungUp = true;
    return true;
}

bool ControlDeviceConnection::broken() const
{
    // Without a client this is false, so before `open` the wait only polls the event.
    return m_client && (m_hungUp || m_client->fd() < 0);
}

void ControlDeviceConnection::resetRequestEvent()
{
    std::uint64_t count = 0;
    // One read takes the whole count, since the eventfd was made without EFD_SEMAPHORE.
    if (m_requestEvent.valid() && ::read(m_requestEvent.get(), &count, sizeof count) != sizeof count) {
        // Nothing was set meanwhile (EAGAIN): the event is clear already.
    }
}

void ControlDeviceConnection::closeRequestEvent()
{
    m_requestEvent.reset();
}

bool ControlDeviceConnection::keepWatch(const WatchRules& rules, std::chrono::milliseconds limit)
{
    if (!m_client)
        return false;
    auto reply = m_client->call(driver::IOCTL_GUARD_KEEP_GROUP, {}, 4);
    // The group must come as exactly one descriptor with at least four bytes of output. A status
    // with the high bit set, or any other shape, keeps no watch.
    if (!reply || reply->status >= 0x80000000u || reply->descriptors.size() != 1 || reply->output.size() < 4)
        return false;
    // A little-endian 32-bit value: for example, the bytes 16, 0, 0, 0 give 16.
    const std::uint32_t numbers = static_cast<std::uint32_t>(reply->output[0]) | static_cast<std::uint32_t>(reply->output[1]) << 8
        | static_cast<std::uint32_t>(reply->output[2]) << 16 | static_cast<std::uint32_t>(reply->output[3]) << 24;
    // The keeper gets its own duplicate of the connection's descriptor, so closing either one
    // leaves the other open.
    UniqueFd connection(::fcntl(m_client->fd(), F_DUPFD_CLOEXEC, 0));
    if (!connection.valid())
        return false;
    // Replaces any earlier keeper, which is destroyed by the assignment.
    m_keeper = std::make_unique<WatchKeeper>(std::move(reply->descriptors.front()), numbers, std::move(connection), rules.atOnce, rules.tested, limit);
    return true;
}

void ControlDeviceConnection::dropWatch()
{
    m_keeper.reset();
}

bool ControlDeviceConnection::handWatchBack()
{
    if (!m_keeper || !m_client)
        return false;
    // The keeper is let go once its group has been taken, whether or not the call below succeeds.
    UniqueFd group = m_keeper->take();
    m_keeper.reset();
    if (!group.valid())
        return false;
    const int descriptors[] = { group.get() };
    auto reply = m_client->call(driver::IOCTL_GUARD_TAKE_GROUP, {}, 0, descriptors);
    // Closed here either way: the daemon holds its own reference now, or none does.
    return reply && reply->status < 0x80000000u;
}

} // namespace vz::platform

#include "platform/control_device/control_device_connection.h"

#include "driver/control_codes.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vz::platform {

ControlDeviceConnection::ControlDeviceConnection(std::string socketPath)
    : m_socketPath(std::move(socketPath))
{
}

Result<void> ControlDeviceConnection::open()
{
    auto client = ControlDeviceClient::open(m_socketPath);
    if (!client)
        return client.error();
    m_client.emplace(std::move(*client));
    return Success {};
}

Result<service::DriverReply> ControlDeviceConnection::control(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength)
{
    if (!m_client)
        return Error::fromErrno("control device", ENOTCONN, m_socketPath);
    auto reply = m_client->call(code, input, outputLength);
    if (!reply)
        return reply.error();
    service::DriverReply result { reply->status, reply->information, std::move(reply->input), std::move(reply->output), {} };
    for (UniqueFd& descriptor : reply->descriptors) {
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
    if (!m_requestEvent.valid()) {
        ::poll(nullptr, 0, static_cast<int>(limit.count()));
        return false;
    }
    pollfd event { m_requestEvent.get(), POLLIN, 0 };
    if (::poll(&event, 1, static_cast<int>(limit.count())) != 1)
        return false;
    std::uint64_t count = 0;
    return ::read(m_requestEvent.get(), &count, sizeof count) == sizeof count && count != 0;
}

void ControlDeviceConnection::resetRequestEvent()
{
    std::uint64_t count = 0;
    if (m_requestEvent.valid() && ::read(m_requestEvent.get(), &count, sizeof count) != sizeof count) {
        // Nothing was set meanwhile (EAGAIN): the event is clear already.
    }
}

void ControlDeviceConnection::closeRequestEvent()
{
    m_requestEvent.reset();
}

} // namespace vz::platform

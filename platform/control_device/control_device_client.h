#pragma once

#include "common/result.h"
#include "platform/control_device/control_frame.h"
#include "platform/linux/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>

namespace vz::platform {

// The service's handle of the driver's control device: one connection, synchronous
// device-control calls.
class ControlDeviceClient {
public:
    // Connects, checks with SO_PEERCRED that the server runs as root (else Error
    // EPERM: the endpoint is not the driver's) and reads the hello: busy gives Error
    // EBUSY, access denied EACCES, any other refusal EPROTO, none within a few
    // seconds ETIMEDOUT.
    static Result<ControlDeviceClient> open(const std::string& socketPath);

    ControlDeviceClient() = default;
    ControlDeviceClient(ControlDeviceClient&&) noexcept = default;
    ControlDeviceClient& operator=(ControlDeviceClient&& other) noexcept;
    ControlDeviceClient(const ControlDeviceClient&) = delete;
    ControlDeviceClient& operator=(const ControlDeviceClient&) = delete;
    ~ControlDeviceClient();

    // One synchronous call; waits as long as the driver takes. `descriptors` ride as
    // SCM_RIGHTS with the request. Buffers over kMaxControlBufferLength or more than
    // kMaxControlDescriptors descriptors: Error EINVAL, nothing sent. A connection that
    // fails or answers out of frame is closed (later calls: Error ENOTCONN).
    // Descriptors the driver hands over with a reply (the file of a request) arrive in
    // the reply's descriptors, close-on-exec.
    Result<ControlReply> call(std::uint32_t code, std::span<const std::uint8_t> input,
        std::uint32_t outputLength, std::span<const int> descriptors = {});

    // Closing the connection is closing the device. Returns once the server has let
    // go of it (or after a short wait), so that the device may be opened again at once.
    void close();
    int fd() const { return m_fd.get(); } // for tests

private:
    explicit ControlDeviceClient(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

} // namespace vz::platform

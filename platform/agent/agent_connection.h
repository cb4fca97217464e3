#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"
#include "service/session/agent_protocol.h"

#include <chrono>
#include <string>
#include <vector>

namespace vz::platform {

// An agent's end of its connection to the guard service: made only to an endpoint
// that root holds, so no user can pose as the service. The descriptor is
// non-blocking; the agent's event loop watches fd() and calls receive().
class AgentConnection {
public:
    static constexpr std::chrono::milliseconds SendTime { 5000 };

    // The service's agent window of the runtime folder; ECONNREFUSED when there is none
    // (the service is not running, or the endpoint is not root's).
    static Result<AgentConnection> connect(const std::string& runtimeFolder);

    int fd() const { return m_fd.get(); }
    // The messages that arrived; an error when the service closed the connection or
    // sent what is no message.
    Result<std::vector<service::agent_protocol::Message>> receive();
    Result<void> send(const service::agent_protocol::Message& message);

private:
    explicit AgentConnection(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
    service::agent_protocol::FrameReader m_reader;
};

} // namespace vz::platform

#pragma once

#include "common/result.h"
#include "platform/window/window_endpoint.h"
#include "service/session/agent_transport.h"

#include <map>
#include <memory>

namespace vz::platform {

// The service's end of the agents' connections: the root window "qelavsrva" of the
// runtime folder, one long-lived connection per agent. Every descriptor is
// non-blocking; one call reads at most a bounded amount from each agent, a frame is at
// most 64 KiB, and an agent with more than MaxQueued bytes not yet taken is dropped.
class SocketAgentTransport final : public service::AgentTransport {
public:
    static constexpr std::size_t MaxQueued = 256 * 1024;
    static constexpr std::size_t ReadPerCall = 128 * 1024;

    static Result<std::unique_ptr<SocketAgentTransport>> create(const std::string& runtimeFolder);

    std::vector<service::AgentEvent> exchange(std::chrono::milliseconds wait) override;
    bool send(service::AgentId id, const service::agent_protocol::Message& message) override;
    void drop(service::AgentId id) override;

    const std::string& socketPath() const { return m_endpoint.socketPath(); }

private:
    struct Connection {
        UniqueFd fd;
        service::agent_protocol::FrameReader reader;
        std::vector<std::uint8_t> out;
    };

    explicit SocketAgentTransport(WindowEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    // False when the connection broke.
    bool flush(Connection& connection);
    bool readFrom(service::AgentId id, Connection& connection, std::vector<service::AgentEvent>& events);

    WindowEndpoint m_endpoint;
    std::map<service::AgentId, Connection> m_connections;
    service::AgentId m_nextId = 1;
};

} // namespace vz::platform

#pragma once

#include "common/result.h"
#include "platform/window/window_endpoint.h"
#include "service/session/agent_transport.h"

#include <chrono>
#include <map>
#include <optional>
#include <sys/types.h>
#include <memory>

namespace vz::platform {

// The service's end of the agents' connections: the root window "qelavsrva" of the
// runtime folder, one long-lived connection per agent. Every descriptor is
// non-blocking; one call reads at most a bounded amount from each agent, a frame is at
// most 64 KiB, and an agent with more than MaxQueued bytes not yet taken is dropped.
// The service's one thread also answers the guard's requests between these calls, so
// no user's connections may make a call long: a user (root aside) holds at most
// MostPerUser connections, every user together MostAgents; a call accepts at most
// AcceptPerCall newcomers and reads at most ReadAllCall bytes in all; a frame begun
// must be whole within FrameTime, or its agent is dropped.
class SocketAgentTransport final : public service::AgentTransport {
public:
    static constexpr std::size_t MaxQueued = 256 * 1024;
    static constexpr std::size_t ReadPerCall = 128 * 1024;
    static constexpr std::size_t ReadAllCall = 1024 * 1024;
    static constexpr std::size_t MostPerUser = 8;
    static constexpr std::size_t MostAgents = 256;
    static constexpr std::size_t AcceptPerCall = 16;
    static constexpr std::chrono::seconds FrameTime { 2 };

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
        uid_t uid = 0;
        // When the frame not yet whole began to arrive.
        std::optional<std::chrono::steady_clock::time_point> frameBegun;
    };

    explicit SocketAgentTransport(WindowEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    // False when the connection broke.
    bool flush(Connection& connection);
    bool readFrom(service::AgentId id, Connection& connection, std::vector<service::AgentEvent>& events, std::size_t& budget);
    // Whether a newcomer of `uid` stays within the limits.
    bool admits(uid_t uid) const;

    WindowEndpoint m_endpoint;
    std::map<service::AgentId, Connection> m_connections;
    service::AgentId m_nextId = 1;
};

} // namespace vz::platform

#pragma once

#include "service/session/agent_protocol.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace vz::service {

using AgentId = std::uint64_t;

// Who an agent is, as the kernel vouches for it (the peer credentials of its connection).
struct AgentPeer {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
    std::vector<std::uint32_t> groups;
};

struct AgentEvent {
    enum class Kind { Connected, Received, Gone };
    Kind kind = Kind::Connected;
    AgentId id = 0;
    AgentPeer peer;                  // Connected
    agent_protocol::Message message; // Received
};

// The service's end of the agents' connections. It never blocks on an agent: reads and
// writes are non-blocking, frames are bounded, and an agent whose connection breaks,
// sends what is no frame or lets its unsent messages pile up is dropped (Gone).
class AgentTransport {
public:
    virtual ~AgentTransport() = default;
    // Waits at most `wait` for traffic, then accepts, reads and writes what is ready;
    // what happened since the last call.
    virtual std::vector<AgentEvent> exchange(std::chrono::milliseconds wait) = 0;
    // Queues a message for the agent; false when it is gone.
    virtual bool send(AgentId id, const agent_protocol::Message& message) = 0;
    // Closes the agent's connection; no Gone event follows.
    virtual void drop(AgentId id) = 0;
};

} // namespace vz::service

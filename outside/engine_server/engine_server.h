#pragma once

#include "outside/savapi/engine_handle.h"
#include "outside/savapi/engine_protocol.h"
#include "platform/linux/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace vz::engine_server {

// Serves the engine on a listening socket: one thread waits for connections and for
// requests on idle ones, a pool of workers answers one request at a time, so that
// many callers (each with a few connections) share few threads. Connections are
// bounded; a frame against the rules ends its connection only.
class EngineServer {
public:
    static constexpr std::size_t MostConnections = 256;
    // A worker reads only a connection whose peer spoke, and our library sends a
    // frame in one piece: a peer silent this long within a frame is cut off, so that
    // a few stalling peers cannot hold the workers.
    static constexpr int TransferSeconds = 5;

    EngineServer(platform::UniqueFd listen, const savapi::EngineHandle& engine, const savapi::protocol::EngineIdentity& identity, unsigned workers);
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Serves until `stopFd` becomes readable.
    void run(int stopFd);

private:
    struct Connection {
        platform::UniqueFd socket;
        ucred peer {};
        bool greeted = false;
    };

    void work();
    // Answers one request; false when the connection is to be closed.
    bool serveOne(Connection& connection) const;
    bool answerNames(int socket) const;
    void accept();
    void log(const Connection& connection, const char* what) const;

    platform::UniqueFd m_listen;
    platform::UniqueFd m_wake; // eventfd: a worker gave a connection back
    const savapi::EngineHandle& m_engine;
    const savapi::protocol::EngineIdentity m_identity;
    const unsigned m_workerCount;

    std::vector<Connection> m_idle; // only the waiting thread touches it
    std::mutex m_mutex;
    std::condition_variable m_ready;
    // Under m_mutex:
    std::deque<Connection> m_work;
    std::vector<Connection> m_returned;
    std::size_t m_connections = 0;
    bool m_stopping = false;
};

} // namespace vz::engine_server

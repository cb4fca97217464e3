#pragma once

#include "outside/engine_server/served_engine.h"
#include "platform/linux/unique_fd.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace vz::engine_server {

// Serves the engine on a listening socket: one thread waits for connections and for
// requests on idle ones, a pool of workers answers one request at a time, so that
// many callers (each with a few connections) share few threads. Connections are
// bounded, in all and for each user; a frame against the rules ends its connection
// only. The guard's requests go first and have a worker that serves nobody else.
class EngineServer {
public:
    static constexpr std::size_t MostConnections = 256;
    // What one user other than root may hold, and what root always finds left: a
    // user who opens all they may neither starves other users nor the guard.
    static constexpr std::size_t MostConnectionsOfAUser = 64;
    static constexpr std::size_t KeptForRoot = 32;
    // A worker reads only a connection whose peer spoke, and our library sends a
    // frame in one piece: a peer silent this long within a frame is cut off, so that
    // a few stalling peers cannot hold the workers.
    static constexpr int TransferSeconds = 5;

    // `guard`: the process whose requests go first (the guard service that started
    // this server, by the pid the kernel gives for a peer), 0 for none.
    EngineServer(platform::UniqueFd listen, std::shared_ptr<const ServedEngine> engine, unsigned workers, pid_t guard = 0);
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Serves until `stopFd` becomes readable.
    void run(int stopFd);

    // From now on every hello is answered with `engine`. A connection greeted by the
    // old one finishes the request it is in and is closed, so that its caller asks
    // again and meets the new engine whole; the old engine goes with its last request.
    void switchTo(std::shared_ptr<const ServedEngine> engine);
    std::shared_ptr<const ServedEngine> current() const;

    // The guard service that takes the server over: `pid` a root peer's, `lines` the
    // writing end of its line pipe. True when it is taken.
    using Adoption = std::function<bool(pid_t pid, platform::UniqueFd lines)>;
    void onAdopt(Adoption adopt) { m_adopt = std::move(adopt); }
    // From now on the requests of `guard` go first (0: nobody's); connections already
    // made keep what they were.
    void setGuard(pid_t guard) { m_guard.store(guard); }

private:
    struct Connection {
        platform::UniqueFd socket;
        ucred peer {};
        bool guard = false;
        std::shared_ptr<const ServedEngine> served; // from the hello on
    };

    // `guardOnly`: the worker kept for the guard's requests.
    void work(bool guardOnly);
    // Answers one request; false when the connection is to be closed.
    bool serveOne(Connection& connection) const;
    bool answerNames(int socket, const savapi::EngineHandle& engine) const;
    void accept();
    // Under m_mutex: whether one more connection of this peer is allowed, and counts it.
    bool admit(const ucred& peer);
    // Under m_mutex: one connection fewer.
    void release(const Connection& connection);
    // Under m_mutex: greeted by an engine that has been replaced since.
    bool outdated(const Connection& connection) const;
    void log(const Connection& connection, const char* what) const;

    platform::UniqueFd m_listen;
    platform::UniqueFd m_wake; // eventfd: a worker gave a connection back
    const unsigned m_workerCount;
    std::atomic<pid_t> m_guard;
    const bool m_guardWorker;
    Adoption m_adopt;

    std::vector<Connection> m_idle; // only the waiting thread touches it
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    // Under m_mutex:
    std::shared_ptr<const ServedEngine> m_current;
    std::deque<Connection> m_guardWork;
    std::deque<Connection> m_work;
    std::vector<Connection> m_returned;
    std::size_t m_connections = 0;
    std::map<uid_t, std::size_t> m_connectionsOf;
    bool m_stopping = false;
};

} // namespace vz::engine_server

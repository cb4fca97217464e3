#include "outside/engine_server/engine_server.h"

#include "outside/savapi/engine_socket.h"
#include "outside/savapi/regular_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vz::engine_server {

namespace {

using namespace savapi::protocol;
namespace code = savapi::code;

TestResult toMessage(const AveResult& r)
{
    TestResult m;
    m.flags = r.flags;
    m.repairable = r.repairable;
    m.errorCode = r.errorCode;
    m.errorDetail = r.errorDetail;
    m.warningCode = r.warningCode;
    m.virusName.assign(r.virusName, ::strnlen(r.virusName, sizeof r.virusName));
    return m;
}

TestResult failure(std::uint16_t errorCode, int detail)
{
    TestResult m;
    m.flags = code::FlagError;
    m.errorCode = errorCode;
    m.errorDetail = static_cast<std::uint16_t>(detail);
    return m;
}

// Only a regular file is tested (a pipe or a device never ends and would hold a
// worker), and only through a descriptor its sender could use for the request: read
// for a test, read and write for a repair. The answers are those the library gives
// for a path that is no regular file.
bool usable(int fd, bool forRepair, TestResult& refusal)
{
    const int flags = ::fcntl(fd, F_GETFL);
    const int mode = flags & O_ACCMODE;
    if (flags < 0 || (flags & O_PATH) != 0 || mode == O_WRONLY || (forRepair && mode != O_RDWR)) {
        refusal = failure(code::NotOpened, EBADF);
        return false;
    }
    if (const std::optional<savapi::Untestable> why = savapi::untestable(fd)) {
        refusal = failure(why->errorCode, why->detail);
        return false;
    }
    return true;
}

} // namespace

EngineServer::EngineServer(platform::UniqueFd listen, std::shared_ptr<const ServedEngine> engine, unsigned workers, pid_t guard)
    : m_listen(std::move(listen)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_workerCount(workers ? workers : 1), m_guard(guard),
      m_guardWorker(guard != 0), m_current(std::move(engine))
{
}

void EngineServer::switchTo(std::shared_ptr<const ServedEngine> engine)
{
    {
        std::lock_guard lock(m_mutex);
        m_current = std::move(engine);
    }
    // The waiting loop closes the idle connections of the old engine.
    const std::uint64_t one = 1;
    const ssize_t woken = ::write(m_wake.get(), &one, sizeof one);
    static_cast<void>(woken); // fails only at the eventfd's maximum count, which wakes the loop as well
}

std::shared_ptr<const ServedEngine> EngineServer::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

bool EngineServer::admit(const ucred& peer)
{
    if (m_connections >= MostConnections)
        return false;
    if (peer.uid != 0) {
        const auto held = m_connectionsOf.find(peer.uid);
        if (m_connections >= MostConnections - KeptForRoot || (held != m_connectionsOf.end() && held->second >= MostConnectionsOfAUser))
            return false;
    }
    ++m_connections;
    ++m_connectionsOf[peer.uid];
    return true;
}

void EngineServer::release(const Connection& connection)
{
    --m_connections;
    const auto held = m_connectionsOf.find(connection.peer.uid);
    if (held != m_connectionsOf.end() && --held->second == 0)
        m_connectionsOf.erase(held);
}

bool EngineServer::outdated(const Connection& connection) const
{
    return connection.served && connection.served != m_current;
}

void EngineServer::log(const Connection& connection, const char* what) const
{
    std::fprintf(stderr, "vodazedad-engine: pid %d uid %u: %s\n", static_cast<int>(connection.peer.pid), static_cast<unsigned>(connection.peer.uid), what);
}

void EngineServer::accept()
{
    for (;;) {
        Connection connection;
        connection.socket.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.socket.valid()) {
            // Out of descriptors or memory the socket stays readable: a pause keeps the
            // waiting loop from spinning until some connection goes.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::fprintf(stderr, "vodazedad-engine: accept: %s\n", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return; // EAGAIN once all are taken; a caller gone meanwhile is simply gone
        }
        socklen_t length = sizeof connection.peer;
        if (::getsockopt(connection.socket.get(), SOL_SOCKET, SO_PEERCRED, &connection.peer, &length) != 0)
            continue;
        const pid_t guard = m_guard.load();
        connection.guard = guard != 0 && connection.peer.pid == guard;
        {
            std::lock_guard lock(m_mutex);
            if (!admit(connection.peer)) {
                log(connection, "refused: too many connections, in all or of this user");
                continue;
            }
        }
        // A caller may only have a file tested that it could open itself, so nobody
        // is refused by who they are; who asked is logged.
        log(connection, "connected");
        if (!limitTransfers(connection.socket.get(), TransferSeconds)) {
            std::lock_guard lock(m_mutex);
            release(connection);
            continue;
        }
        m_idle.push_back(std::move(connection));
    }
}

void EngineServer::run(int stopFd)
{
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < m_workerCount; ++i)
        workers.emplace_back([this] { work(false); });
    // Kept free for the guard, so that a guarded open never waits for a scan's file.
    if (m_guardWorker)
        workers.emplace_back([this] { work(true); });

    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({ stopFd, POLLIN, 0 });
        polled.push_back({ m_wake.get(), POLLIN, 0 });
        polled.push_back({ m_listen.get(), POLLIN, 0 });
        for (const Connection& c : m_idle)
            polled.push_back({ c.socket.get(), POLLIN, 0 });
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "vodazedad-engine: poll: %s\n", std::strerror(errno));
            break;
        }
        if (polled[0].revents)
            break;
        // Connections whose peer spoke (or hung up) go to the workers; the rest wait.
        std::vector<Connection> waiting;
        std::vector<Connection> ready;
        for (std::size_t i = 0; i < m_idle.size(); ++i)
            (polled[3 + i].revents ? ready : waiting).push_back(std::move(m_idle[i]));
        m_idle = std::move(waiting);
        if (polled[1].revents) {
            // The count only wakes this loop; a failed read leaves it set for the next poll.
            std::uint64_t count = 0;
            const ssize_t drained = ::read(m_wake.get(), &count, sizeof count);
            static_cast<void>(drained);
        }
        {
            std::lock_guard lock(m_mutex);
            for (Connection& c : m_returned)
                m_idle.push_back(std::move(c));
            m_returned.clear();
            // After a switch the old engine's callers ask again and meet the new one.
            std::erase_if(m_idle, [this](const Connection& c) {
                if (!outdated(c))
                    return false;
                release(c);
                return true;
            });
            for (Connection& c : ready)
                (c.guard ? m_guardWork : m_work).push_back(std::move(c));
        }
        if (!ready.empty())
            m_ready.notify_all();
        if (polled[2].revents)
            accept();
    }

    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& t : workers)
        t.join();
}

void EngineServer::work(bool guardOnly)
{
    for (;;) {
        Connection connection;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_stopping || !m_guardWork.empty() || (!guardOnly && !m_work.empty()); });
            if (m_stopping)
                return;
            std::deque<Connection>& from = m_guardWork.empty() ? m_work : m_guardWork;
            connection = std::move(from.front());
            from.pop_front();
        }
        const bool keep = serveOne(connection);
        std::lock_guard lock(m_mutex);
        if (!keep || outdated(connection)) {
            release(connection);
            continue; // the owner closes it
        }
        m_returned.push_back(std::move(connection));
        // An eventfd write fails only at its maximum count, which wakes the loop as well.
        const std::uint64_t one = 1;
        const ssize_t woken = ::write(m_wake.get(), &one, sizeof one);
        static_cast<void>(woken);
    }
}

bool EngineServer::answerNames(int socket, const savapi::EngineHandle& engine) const
{
    std::string names(engine.virusNames(nullptr, 0), '\0');
    if (!names.empty() && engine.virusNames(names.data(), names.size()) == names.size())
        names.pop_back(); // the zero
    else
        names.clear();
    for (std::size_t at = 0; at < names.size(); at += MostNamesChunkBytes) {
        if (sendFrame(socket, encodeFrame(MessageType::NamesChunk, std::string_view(names).substr(at, MostNamesChunkBytes))) != Transfer::Done)
            return false;
    }
    return sendFrame(socket, encodeFrame(MessageType::NamesEnd, {})) == Transfer::Done;
}

bool EngineServer::serveOne(Connection& connection) const
{
    const int socket = connection.socket.get();
    Frame frame;
    switch (receiveFrame(socket, Sender::Client, frame)) {
    case Transfer::Done:
        break;
    case Transfer::Closed:
        return false;
    case Transfer::Malformed:
        log(connection, "malformed frame; connection closed");
        return false;
    case Transfer::Failed:
        log(connection, "connection failed or stalled; closed");
        return false;
    }
    // A takeover asks for no engine: it needs no hello.
    if (frame.type != MessageType::Hello && frame.type != MessageType::Adopt && !connection.served) {
        log(connection, "request before the hello; connection closed");
        return false;
    }
    switch (frame.type) {
    case MessageType::Hello: {
        if (!decodeHello(frame.payload)) {
            log(connection, "malformed hello; connection closed");
            return false;
        }
        connection.served = current();
        return sendFrame(socket, encode(HelloAnswer { Version, connection.served->identity })) == Transfer::Done;
    }
    case MessageType::Test: {
        const auto request = decodeTest(frame.payload);
        if (!request) {
            log(connection, "malformed test request; connection closed");
            return false;
        }
        TestResult answer;
        if (usable(frame.descriptor.get(), false, answer))
            answer = toMessage(connection.served->engine->scanDescriptor(frame.descriptor.get(), request->name.c_str(), request->options));
        return sendFrame(socket, encode(answer)) == Transfer::Done;
    }
    case MessageType::Repair: {
        const auto request = decodeRepair(frame.payload);
        if (!request) {
            log(connection, "malformed repair request; connection closed");
            return false;
        }
        TestResult answer;
        if (usable(frame.descriptor.get(), true, answer))
            answer = toMessage(connection.served->engine->repairDescriptor(frame.descriptor.get(), request->virusName.c_str()));
        return sendFrame(socket, encode(answer)) == Transfer::Done;
    }
    case MessageType::Names:
        return answerNames(socket, *connection.served->engine);
    case MessageType::Adopt: {
        // Only root starts the guard service; anyone else would take the guard's turn.
        if (connection.peer.uid != 0 || !m_adopt || !frame.descriptor.valid()) {
            log(connection, "refused to be taken over; connection closed");
            return false;
        }
        if (!m_adopt(connection.peer.pid, std::move(frame.descriptor))) {
            log(connection, "cannot be taken over now; connection closed");
            return false;
        }
        log(connection, "taken over by the guard service");
        return sendFrame(socket, encode(TestResult {})) == Transfer::Done;
    }
    default:
        return false; // the header's check lets no other type through
    }
}

} // namespace vz::engine_server

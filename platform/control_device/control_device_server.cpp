// The control device's listening socket and its two threads: one accepts and refuses,
// one serves the connected client and runs the session.
#include "platform/control_device/control_device_server.h"

#include "common/environment.h"
#include "platform/control_device/control_socket_io.h"
#include "platform/linux/root_folder.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vz::platform {

namespace io = control_io;
using io::Clock;

namespace {

constexpr int Backlog = 16;
constexpr int LockAttempts = 8;
constexpr mode_t FolderMode = 0700;
constexpr mode_t SocketMode = 0600;
// After a failed accept for want of descriptors, so that the loop does not spin.
constexpr std::chrono::milliseconds AcceptBackoff { 100 };

bool plainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The device's own folder: a real folder owned by root, mode 0700, held by descriptor.
// Whatever a user planted under its name in the shared runtime folder is replaced.
Result<UniqueFd> openDeviceFolder(const std::string& folder)
{
    return openRootFolderLogged(folder, FolderMode, "control device");
}

// The exclusive lock that makes its holder the device's only server.
Result<UniqueFd> takeLock(int folder, const std::string& lockName, const std::string& lockPath)
{
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        UniqueFd fd(::openat(folder, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            return Error::fromErrno("openat", errno, lockPath);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return Error::fromErrno("control device", EADDRINUSE, lockPath);
            return Error::fromErrno("flock", errno, lockPath);
        }
        // The lock counts only while the file still has its name: a departing server
        // removes it, and a newer file may stand there by now.
        struct stat held, named;
        if (::fstat(fd.get(), &held) != 0)
            return Error::fromErrno("fstat", errno, lockPath);
        if (::fstatat(folder, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return fd;
    }
    return Error::fromErrno("control device", EAGAIN, lockPath);
}

// A refusal: the status, then the connection is closed by the caller.
void refuse(int client, std::uint32_t status)
{
    auto hello = encodeHello(status);
    // Four bytes always fit an empty socket buffer.
    ignoreError(::send(client, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
        "a refused peer that is already gone needs no refusal");
}

} // namespace

struct ControlDeviceServer::State {
    UniqueFd folder;
    UniqueFd lock;
    UniqueFd listen;
    UniqueFd wake; // an eventfd: readable once stop() wants the threads to end
    std::string socketPath;
    std::string name;
    std::string lockName;
    std::chrono::milliseconds frameTimeout {};
    bool bound = false;

    ControlSession* session = nullptr;
    std::thread acceptor;
    std::thread server;

    std::mutex mutex;
    std::condition_variable changed;
    // Under `mutex`:
    bool stopping = false;
    bool busy = false;     // a client is handed over or being served
    UniqueFd pending;      // accepted, not yet taken by the server thread
    ControlPeer pendingPeer;
    int servedFd = -1;     // the served client's socket, for the hang-up look

    void log(const std::string& text) const { std::fprintf(stderr, "%s: control device: %s\n", name.c_str(), text.c_str()); }
    static std::string who(const ControlPeer& peer)
    {
        return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
    }

    void acceptLoop();
    bool servedClientHungUp() const;
    void serveLoop();
    void serveClient(int client, const ControlPeer& peer);
    bool serveOneCall(int client, const ControlPeer& peer);
    void removeFiles();
};

bool ControlDeviceServer::State::servedClientHungUp() const
{
    if (servedFd < 0)
        return false;
    pollfd p { servedFd, POLLRDHUP, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ControlDeviceServer::State::acceptLoop()
{
    for (;;) {
        io::Outcome waited = io::waitFor(listen.get(), POLLIN, io::kNoDeadline, wake.get());
        if (waited == io::Outcome::Woken)
            return;
        if (waited != io::Outcome::Done) {
            log("waiting for clients failed; no more clients are accepted");
            return;
        }
        UniqueFd client(::accept4(listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            log(std::string("accept failed: ") + std::strerror(errno));
            if (io::waitFor(wake.get(), POLLIN, Clock::now() + AcceptBackoff, -1) == io::Outcome::Done)
                return;
            continue;
        }
        ucred credentials {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            continue;
        ControlPeer peer { credentials.uid, credentials.gid, credentials.pid };
        if (peer.uid != 0) {
            refuse(client.get(), kHelloAccessDenied);
            log("refused " + who(peer) + ": access denied (not root)");
            continue;
        }

        std::unique_lock guard(mutex);
        // A client that has closed the device and opens it again is not turned away
        // while the server thread is still finishing the old connection.
        if (busy && servedClientHungUp())
            changed.wait_for(guard, frameTimeout, [this] { return !busy || stopping; });
        if (stopping)
            return;
        if (busy) {
            guard.unlock();
            refuse(client.get(), kHelloBusy);
            log("refused " + who(peer) + ": device busy (another client is connected)");
            continue;
        }
        busy = true;
        pending = std::move(client);
        pendingPeer = peer;
        changed.notify_all();
    }
}

void ControlDeviceServer::State::serveLoop()
{
    for (;;) {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return stopping || pending.valid(); });
        if (stopping)
            return;
        UniqueFd client = std::move(pending);
        ControlPeer peer = pendingPeer;
        servedFd = client.get();
        guard.unlock();

        serveClient(client.get(), peer);

        // The session has heard closed() and the device is free before the client sees
        // its connection end, so that it may open the device again at once.
        guard.lock();
        servedFd = -1;
        client.reset();
        busy = false;
        changed.notify_all();
    }
}

void ControlDeviceServer::State::serveClient(int client, const ControlPeer& peer)
{
    session->opened(peer);
    auto hello = encodeHello(kHelloAccepted);
    io::Outcome sent = io::sendAll(client, hello, Clock::now() + frameTimeout, wake.get());
    if (sent == io::Outcome::Done) {
        while (serveOneCall(client, peer)) {
        }
    } else if (sent != io::Outcome::Woken) {
        log("dropped " + who(peer) + ": hello not sent (" + io::describe(sent) + ")");
    }
    session->closed();
}

// Reads one request, runs it and answers; false when the connection is to end.
bool ControlDeviceServer::State::serveOneCall(int client, const ControlPeer& peer)
{
    auto drop = [&](const std::string& why) {
        log("dropped " + who(peer) + ": " + why);
        return false;
    };

    // Between requests a client may stay idle as long as it likes.
    for (;;) {
        io::Outcome waited = io::waitFor(client, POLLIN, io::kNoDeadline, wake.get());
        if (waited == io::Outcome::Woken)
            return false;
        if (waited != io::Outcome::Done)
            return drop(io::describe(waited));
        std::uint8_t first;
        ssize_t n = ::recv(client, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return false; // closed between requests: the normal end
        if (n > 0)
            break;
        if (errno == ECONNRESET)
            return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return drop(std::string("socket error: ") + std::strerror(errno));
    }

    // From its first byte on, the whole request must come within the frame time-out.
    auto deadline = Clock::now() + frameTimeout;
    ControlCall call;
    std::array<std::uint8_t, kRequestHeaderSize> head {};
    io::Outcome read = io::receiveExactly(client, head, deadline, wake.get(), io::Descriptors::Accepted, &call.descriptors);
    if (read == io::Outcome::Woken)
        return false;
    if (read != io::Outcome::Done)
        return drop(std::string("request header: ") + io::describe(read));
    ControlRequestHeader header = decodeRequestHeader(head);
    if (!validLengths(header))
        return drop("request lengths " + std::to_string(header.inputLength) + "/" + std::to_string(header.outputLength)
            + " over the limit of " + std::to_string(kMaxControlBufferLength));
    call.code = header.code;
    call.outputLength = header.outputLength;
    call.input.resize(header.inputLength);
    read = io::receiveExactly(client, call.input, deadline, wake.get(), io::Descriptors::Refused);
    if (read == io::Outcome::Woken)
        return false;
    if (read != io::Outcome::Done)
        return drop(std::string("request input: ") + io::describe(read));

    ControlReply reply = session->call(call);
    // A buffer never grows beyond what the caller gave.
    if (reply.input.size() > header.inputLength)
        reply.input.resize(header.inputLength);
    if (reply.output.size() > header.outputLength)
        reply.output.resize(header.outputLength);
    auto bytes = encodeReply(reply);
    std::vector<int> handedOver;
    for (const UniqueFd& descriptor : reply.descriptors) {
        if (handedOver.size() < kMaxControlDescriptors && descriptor.valid())
            handedOver.push_back(descriptor.get());
    }
    io::Outcome sent = io::sendAll(client, bytes, Clock::now() + frameTimeout, wake.get(), handedOver);
    if (sent == io::Outcome::Woken)
        return false;
    if (sent != io::Outcome::Done)
        return drop(std::string("reply: ") + io::describe(sent));
    return true;
}

void ControlDeviceServer::State::removeFiles()
{
    if (!bound && !lock.valid())
        return;
    // Names first, while the lock is still held, so that no newcomer's files go.
    if (bound)
        ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(folder.get(), lockName.c_str(), 0);
    bound = false;
    listen.reset();
    lock.reset();
}

Result<ControlDeviceServer> ControlDeviceServer::listen(const std::string& folder, std::string_view name, std::chrono::milliseconds frameTimeout)
{
    if (!plainName(name))
        return Error::fromErrno("control device", EINVAL, std::string(name));
    auto folderFd = openDeviceFolder(folder);
    if (!folderFd.ok())
        return folderFd.error();

    auto state = std::make_unique<State>();
    state->name = std::string(name);
    state->lockName = state->name + ".lock";
    state->socketPath = folder + "/" + state->name;
    state->frameTimeout = frameTimeout;
    state->folder = std::move(*folderFd);
    auto lock = takeLock(state->folder.get(), state->lockName, folder + "/" + state->lockName);
    if (!lock.ok())
        return lock.error();
    state->lock = std::move(*lock);
    // From here on the server owns the device's files and removes them when it goes,
    // also when anything below fails.
    ControlDeviceServer server(std::move(state));
    State& s = *server.m_state;

    // The lock is ours, so a socket file here is a dead server's.
    if (::unlinkat(s.folder.get(), s.name.c_str(), 0) != 0 && errno != ENOENT)
        return Error::fromErrno("unlinkat", errno, s.socketPath);
    // Bound through the held folder, so that a folder swapped since the check is
    // never used.
    std::string bindPath = "/proc/self/fd/" + std::to_string(s.folder.get()) + "/" + s.name;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (bindPath.size() >= sizeof address.sun_path)
        return Error::fromErrno("control device", ENAMETOOLONG, s.socketPath);
    std::memcpy(address.sun_path, bindPath.c_str(), bindPath.size() + 1);
    s.listen = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.listen.valid())
        return Error::fromErrno("socket", errno, s.socketPath);
    if (::bind(s.listen.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Error::fromErrno("bind", errno, s.socketPath);
    s.bound = true;
    if (::fchmodat(s.folder.get(), s.name.c_str(), SocketMode, 0) != 0)
        return Error::fromErrno("fchmodat", errno, s.socketPath);
    if (::listen(s.listen.get(), Backlog) != 0)
        return Error::fromErrno("listen", errno, s.socketPath);
    s.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s.wake.valid())
        return Error::fromErrno("eventfd", errno, s.socketPath);
    return server;
}

ControlDeviceServer::ControlDeviceServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

ControlDeviceServer::ControlDeviceServer(ControlDeviceServer&&) noexcept = default;

ControlDeviceServer& ControlDeviceServer::operator=(ControlDeviceServer&& other) noexcept
{
    if (this != &other) {
        stop();
        if (m_state)
            m_state->removeFiles();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ControlDeviceServer::~ControlDeviceServer()
{
    if (!m_state)
        return;
    stop();
    m_state->removeFiles();
}

Result<void> ControlDeviceServer::start(ControlSession& session)
{
    if (!m_state || !m_state->listen.valid())
        return Error::fromErrno("control device", EBADF);
    State& s = *m_state;
    if (s.acceptor.joinable() || s.server.joinable())
        return Error::fromErrno("control device", EALREADY, s.socketPath);
    s.session = &session;
    try {
        s.server = std::thread([&s] { s.serveLoop(); });
        s.acceptor = std::thread([&s] { s.acceptLoop(); });
    } catch (const std::system_error& e) {
        stop();
        return Error::fromErrno("thread", e.code().value(), s.socketPath);
    }
    return Success {};
}

void ControlDeviceServer::stop()
{
    if (!m_state)
        return;
    State& s = *m_state;
    if (!s.acceptor.joinable() && !s.server.joinable())
        return;
    {
        std::lock_guard guard(s.mutex);
        s.stopping = true;
    }
    s.changed.notify_all();
    std::uint64_t one = 1;
    if (::write(s.wake.get(), &one, sizeof one) != sizeof one)
        s.log("stop: wake-up failed");
    if (s.acceptor.joinable())
        s.acceptor.join();
    if (s.server.joinable())
        s.server.join();
    // Ready for another start.
    std::uint64_t count;
    if (::read(s.wake.get(), &count, sizeof count) < 0 && errno != EAGAIN)
        s.log("stop: wake-up not reset");
    std::lock_guard guard(s.mutex);
    s.stopping = false;
    s.busy = false;
    s.pending.reset();
    s.servedFd = -1;
    s.session = nullptr;
}

const std::string& ControlDeviceServer::socketPath() const
{
    static const std::string none;
    return m_state ? m_state->socketPath : none;
}

std::string controlDeviceFolder()
{
    return environment::runtimeFolder() + "/driver";
}

} // namespace vz::platform

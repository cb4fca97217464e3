// The sending side of the window channel over Unix stream sockets.
#include "platform/window/unix_window_channel.h"

#include "common/environment.h"
#include "platform/linux/unique_fd.h"
#include "platform/window/window_name.h"
#include "platform/window/window_protocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::platform {

namespace {

using Clock = std::chrono::steady_clock;
namespace wp = window_protocol;

// Splits milliseconds for SO_SNDTIMEO: 2500 ms gives 2 s and 500000 µs.
timeval toTimeval(std::chrono::milliseconds ms)
{
    timeval tv {};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

} // namespace

UniqueFd connectToWindow(const std::string& runtimeFolder, std::string_view title, std::chrono::milliseconds timeout)
{
    std::string path = windowSocketPath(windowFolder(runtimeFolder, title), title);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit sun_path; an empty or too long path means no
    // window.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return {};
    // Copies the NUL too, which the size check above leaves room for.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return {};
    // Bounds a connect that waits for room in the endpoint's backlog.
    timeval tv = toTimeval(timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    // A connect interrupted by a signal is tried again; any other failure ends it.
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // ENOENT: no window; ECONNREFUSED: a socket file its program left behind.
    if (rc != 0)
        return {};
    // A root window's endpoint counts only when the kernel reports uid 0 for the listener; an
    // endpoint another user bound under that title is treated as no window.
    if (isRootWindow(title)) {
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0)
            return {};
    }
    return fd;
}

namespace {

UniqueFd connectTo(const std::string& runtimeFolder, std::string_view title, std::chrono::milliseconds timeout, EndpointOwner owner)
{
    UniqueFd fd = connectToWindow(runtimeFolder, title, timeout);
    // Anyone channels take any connection as it is; ThisUser channels also need the listener's uid
    // to equal this process's effective uid.
    if (!fd.valid() || owner == EndpointOwner::Anyone)
        return fd;
    // Anyone may hold a title in the shared runtime folder: only the kernel's word on
    // who listens makes it one of ours.
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        return {};
    return fd;
}

} // namespace

UnixWindowChannel::UnixWindowChannel()
    : m_folder(environment::runtimeFolder())
{
}

UnixWindowChannel::UnixWindowChannel(std::string folder, WindowChannelTimeouts timeouts, EndpointOwner owner)
    : m_folder(std::move(folder))
    , m_timeouts(timeouts)
    , m_owner(owner)
{
}

std::optional<std::uint32_t> UnixWindowChannel::sendCopyData(std::string_view windowTitle, const std::vector<std::uint8_t>& data)
{
    // Checked before connecting, so an oversized message costs no connection.
    if (data.size() > wp::MaxDataSize)
        return std::nullopt; // no endpoint would take it
    UniqueFd fd = connectTo(m_folder, windowTitle, m_timeouts.connectAndSend, m_owner);
    if (!fd.valid())
        return std::nullopt;
    auto request = wp::encodeRequest(wp::Kind::CopyData, 0, data);
    // Each phase gets its own deadline, counted from when it starts: connect and write each up to
    // connectAndSend, the answer up to answer.
    if (writeAll(fd.get(), request.data(), request.size(), Clock::now() + m_timeouts.connectAndSend) != IoOutcome::Done)
        return std::nullopt;
    std::uint8_t answer[wp::AnswerSize];
    // Anything short of all AnswerSize bytes before the answer deadline gives nothing, as for a
    // missing window.
    if (readExactly(fd.get(), answer, sizeof answer, Clock::now() + m_timeouts.answer) != IoOutcome::Done)
        return std::nullopt;
    std::uint32_t value = 0;
    // An answer that does not decode is treated the same as no answer.
    if (!wp::decodeAnswer(answer, value))
        return std::nullopt;
    return value;
}

bool UnixWindowChannel::postCommand(std::string_view windowTitle, std::uint32_t commandId)
{
    // A command sends no data and reads no answer: true means only that the whole request was
    // written.
    UniqueFd fd = connectTo(m_folder, windowTitle, m_timeouts.connectAndSend, m_owner);
    if (!fd.valid())
        return false;
    auto request = wp::encodeRequest(wp::Kind::Command, commandId, {});
    // Queued in the endpoint's socket: delivered without waiting for the receiver.
    return writeAll(fd.get(), request.data(), request.size(), Clock::now() + m_timeouts.connectAndSend) == IoOutcome::Done;
}

} // namespace vz::platform

// The client end of the control device.
#include "platform/control_device/control_device_client.h"

#include "platform/control_device/control_socket_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace vz::platform {

namespace io = control_io;
using io::Clock;

namespace {

// The server answers at once; a longer silence is a server that hangs.
constexpr std::chrono::seconds HelloTimeout { 5 };
// How long close() waits for the server to let the connection go.
constexpr std::chrono::seconds CloseWait { 2 };

// Maps a transfer outcome to the errno of the Error returned. Outcomes other than end of stream,
// time-out and bad ancillary data all become EIO.
int errnoOf(io::Outcome outcome)
{
    switch (outcome) {
    case io::Outcome::EndOfStream: return ECONNRESET;
    case io::Outcome::TimedOut: return ETIMEDOUT;
    case io::Outcome::BadAncillary: return EPROTO;
    default: return EIO;
    }
}

} // namespace

Result<ControlDeviceClient> ControlDeviceClient::open(const std::string& socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // `sun_path` must also hold the terminating NUL, so a path as long as the field is refused.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return Error::fromErrno("control device", ENAMETOOLONG, socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::fromErrno("socket", errno, socketPath);
    int connected;
    // `connect` is retried while a signal interrupts it.
    do
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return Error::fromErrno("connect", errno, socketPath);
    // Non-blocking from here on: every wait is a poll.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Error::fromErrno("fcntl", errno, socketPath);

    ucred credentials {};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the server had when it set up its listening socket.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Error::fromErrno("getsockopt", errno, socketPath);
    // A socket placed at this path by a non-root process is refused before any byte of it is read.
    if (credentials.uid != 0)
        return Error::fromErrno("control device", EPERM,
            socketPath + " is served by uid " + std::to_string(credentials.uid) + ", not by the driver");

    std::array<std::uint8_t, kHelloSize> hello {};
    // The hello must arrive whole within HelloTimeout, and descriptors sent along with it are
    // refused.
    io::Outcome read = io::receiveExactly(fd.get(), hello, Clock::now() + HelloTimeout, -1, io::Descriptors::Refused);
    if (read != io::Outcome::Done)
        return Error::fromErrno("control device", errnoOf(read), socketPath);
    switch (decodeHello(hello)) {
    case kHelloAccepted: return ControlDeviceClient(std::move(fd));
    case kHelloBusy: return Error::fromErrno("control device", EBUSY, socketPath);
    case kHelloAccessDenied: return Error::fromErrno("control device", EACCES, socketPath);
    default: return Error::fromErrno("control device", EPROTO, socketPath);
    }
}

// Self-assignment is skipped, because `close()` would end the very connection being moved.
// Otherwise the current connection is closed properly before the other's is taken.
ControlDeviceClient& ControlDeviceClient::operator=(ControlDeviceClient&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

ControlDeviceClient::~ControlDeviceClient()
{
    close();
}

Result<ControlReply> ControlDeviceClient::call(std::uint32_t code, std::span<const std::uint8_t> input,
    std::uint32_t outputLength, std::span<const int> descriptors)
{
    if (!m_fd.valid())
        return Error::fromErrno("control device", ENOTCONN);
    // The limits are checked before anything is sent, so a refused call leaves the connection
    // usable.
    if (input.size() > kMaxControlBufferLength || outputLength > kMaxControlBufferLength
        || descriptors.size() > kMaxControlDescriptors)
        return Error::fromErrno("control device", EINVAL, "call " + std::to_string(code));
    // Every transfer failure resets the descriptor, so the next call gets ENOTCONN instead of
    // reading bytes out of frame.
    auto failed = [this](io::Outcome outcome) {
        // The stream's place is lost: no later call could be read in frame.
        m_fd.reset();
        return Error::fromErrno("control device", errnoOf(outcome));
    };

    // The header carries the input's length and the output length the caller allows, and the input
    // follows it in the same buffer.
    ControlRequestHeader header { code, static_cast<std::uint32_t>(input.size()), outputLength };
    auto head = encodeRequestHeader(header);
    std::vector<std::uint8_t> request(head.begin(), head.end());
    request.insert(request.end(), input.begin(), input.end());
    // There is no deadline: a call waits as long as the driver takes, and only a failure of the
    // stream ends it early.
    if (io::Outcome sent = io::sendAll(m_fd.get(), request, io::kNoDeadline, -1, descriptors); sent != io::Outcome::Done)
        return failed(sent);

    std::array<std::uint8_t, kReplyHeaderSize> replyHead {};
    std::vector<UniqueFd> handedOver;
    // Descriptors are accepted only together with the reply header. They are gathered in
    // `handedOver` and passed on in the reply.
    if (io::Outcome read = io::receiveExactly(m_fd.get(), replyHead, io::kNoDeadline, -1, io::Descriptors::Accepted, &handedOver);
        read != io::Outcome::Done)
        return failed(read);
    ControlReplyHeader got = decodeReplyHeader(replyHead);
    // Never more back than the buffers given: anything else is not the driver's reply.
    if (got.inputLength > input.size() || got.outputLength > outputLength)
        return failed(io::Outcome::BadAncillary);
    ControlReply reply;
    reply.descriptors = std::move(handedOver);
    reply.status = got.status;
    reply.information = got.information;
    reply.input.resize(got.inputLength);
    reply.output.resize(got.outputLength);
    // Input first, then output, in the order the bytes follow the header. A zero length reads
    // nothing.
    for (auto* buffer : { &reply.input, &reply.output }) {
        if (io::Outcome read = io::receiveExactly(m_fd.get(), *buffer, io::kNoDeadline, -1, io::Descriptors::Refused);
            read != io::Outcome::Done)
            return failed(read);
    }
    return reply;
}

// Does nothing when no connection is open, so it can be called again, as the destructor and the
// move assignment do.
void ControlDeviceClient::close()
{
    if (!m_fd.valid())
        return;
    // The server ends its side once its session has heard the close.
    if (::shutdown(m_fd.get(), SHUT_WR) == 0) {
        auto deadline = Clock::now() + CloseWait;
        std::uint8_t sink[256];
        for (;;) {
            ssize_t n = ::recv(m_fd.get(), sink, sizeof sink, MSG_DONTWAIT);
            // Whatever the server still sends is read and dropped until it closes its end (n is 0)
            // or a real error comes. Would-block and EINTR wait instead.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            // The wait never goes past CloseWait from the shutdown. When it times out, the socket
            // is closed anyway.
            if (n < 0 && io::waitFor(m_fd.get(), POLLIN, deadline, -1) != io::Outcome::Done)
                break;
        }
    }
    // Also reached when `shutdown` fails: the descriptor is closed without waiting.
    m_fd.reset();
}

} // namespace vz::platform

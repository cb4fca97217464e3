#include "outside/savapi/engine_socket.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <vector>

namespace vz::savapi::protocol {

namespace {

using Clock = std::chrono::steady_clock;

// Once a frame has begun, all of it must pass within this, however its bytes trickle:
// each transfer's own limit alone would let a peer hold the other side for that limit
// per byte.
constexpr auto FrameLimit = std::chrono::seconds(30);

// Takes every descriptor a message brought into owners, so that none leaks whatever
// the verdict; false when it brought anything but descriptors or was cut short.
bool takeDescriptors(msghdr& message, std::vector<platform::UniqueFd>& taken)
{
    bool onlyRights = (message.msg_flags & MSG_CTRUNC) == 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) {
            onlyRights = false;
            continue;
        }
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            taken.emplace_back(fd);
        }
    }
    return onlyRights;
}

// Reads exactly size bytes; descriptors are taken only while `descriptors` is given.
Transfer receiveExactly(int socket, char* data, std::size_t size, std::vector<platform::UniqueFd>* descriptors, bool& started, Clock::time_point& begun)
{
    std::size_t done = 0;
    while (done < size) {
        if (started && Clock::now() - begun > FrameLimit)
            return Transfer::Failed;
        // Room for one descriptor more than any frame carries: a second one is seen
        // and refused rather than silently cut (MSG_CTRUNC would also say so).
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        iovec io { data + done, size - done };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == ECONNRESET && !started ? Transfer::Closed : Transfer::Failed;
        }
        std::vector<platform::UniqueFd> taken;
        const bool onlyRights = takeDescriptors(message, taken);
        if (!onlyRights || (!taken.empty() && !descriptors))
            return Transfer::Malformed;
        if (descriptors)
            for (auto& fd : taken)
                descriptors->push_back(std::move(fd));
        if (n == 0)
            return started ? Transfer::Malformed : Transfer::Closed;
        if (!started)
            begun = Clock::now();
        started = true;
        done += static_cast<std::size_t>(n);
    }
    return Transfer::Done;
}

} // namespace

Transfer sendFrame(int socket, std::string_view frame, int descriptor)
{
    std::size_t done = 0;
    bool attach = descriptor >= 0;
    const Clock::time_point begun = Clock::now();
    while (done < frame.size()) {
        if (Clock::now() - begun > FrameLimit)
            return Transfer::Failed;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        iovec io { const_cast<char*>(frame.data() + done), frame.size() - done };
        // The descriptor goes with the header alone, so that the receiver's read of a
        // header meets it and no read of a payload does.
        if (attach)
            io.iov_len = std::min(io.iov_len, HeaderBytes);
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (attach) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
        }
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EPIPE || errno == ECONNRESET ? Transfer::Closed : Transfer::Failed;
        }
        attach = false;
        done += static_cast<std::size_t>(n);
    }
    return Transfer::Done;
}

Transfer receiveFrame(int socket, Sender from, Frame& frame)
{
    char header[HeaderBytes];
    std::vector<platform::UniqueFd> descriptors;
    bool started = false;
    Clock::time_point begun;
    if (const Transfer t = receiveExactly(socket, header, sizeof header, &descriptors, started, begun); t != Transfer::Done)
        return t;
    const auto decoded = decodeHeader(std::string_view(header, sizeof header), from);
    if (!decoded || descriptors.size() != descriptorsOf(decoded->type))
        return Transfer::Malformed;
    frame.type = decoded->type;
    frame.payload.assign(decoded->length, '\0');
    frame.descriptor = descriptors.empty() ? platform::UniqueFd() : std::move(descriptors.front());
    if (decoded->length == 0)
        return Transfer::Done;
    const Transfer t = receiveExactly(socket, frame.payload.data(), frame.payload.size(), nullptr, started, begun);
    return t == Transfer::Closed ? Transfer::Malformed : t;
}

bool limitTransfers(int socket, int seconds)
{
    const timeval limit { seconds, 0 };
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0
        && ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

platform::UniqueFd connectTo(const std::string& path, int seconds)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid() || !limitTransfers(socket.get(), seconds))
        return {};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

} // namespace vz::savapi::protocol

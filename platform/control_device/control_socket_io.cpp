// Socket reads and writes of the control device, with SCM_RIGHTS.
#include "platform/control_device/control_socket_io.h"

#include "platform/control_device/control_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace vz::platform::control_io {

namespace {

// Turns the deadline into a poll timeout. No deadline gives -1, which waits forever. Otherwise the
// time left is rounded up, so the wait does not end just short of the deadline, and clamped to
// 0..60000: 1.2 ms left gives 2, a passed deadline gives 0, and two minutes gives 60000, after
// which the caller polls again.
int pollTimeout(Clock::time_point deadline)
{
    if (deadline == kNoDeadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Takes every descriptor of a received message into owners, so that none leaks
// whatever the verdict; false when the message carried anything but descriptors.
bool takeDescriptors(msghdr& message, std::vector<UniqueFd>& taken)
{
    bool onlyRights = true;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            onlyRights = false;
            continue;
        }
        // Never past what the kernel wrote, whatever the header claims.
        const char* end = static_cast<const char*>(message.msg_control) + message.msg_controllen;
        const char* data = reinterpret_cast<const char*>(CMSG_DATA(c));
        // `claimed` is the number of ints the header declares after itself, and `room` is the
        // number that fit before the end of what the kernel wrote. The smaller one is taken, so a
        // header claiming 8 with room for 4 yields 4.
        std::size_t claimed = c->cmsg_len > CMSG_LEN(0) ? (c->cmsg_len - CMSG_LEN(0)) / sizeof(int) : 0;
        std::size_t room = data < end ? static_cast<std::size_t>(end - data) / sizeof(int) : 0;
        std::size_t count = std::min(claimed, room);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            // memcpy is used because CMSG_DATA need not be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            taken.emplace_back(fd);
        }
    }
    return onlyRights;
}

} // namespace

const char* describe(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::EndOfStream: return "connection closed";
    case Outcome::TimedOut: return "timed out";
    case Outcome::Woken: return "stopped";
    case Outcome::BadAncillary: return "bad ancillary data";
    case Outcome::Failed: return "socket error";
    }
    // Covers values outside the enumeration, since the switch has no default.
    return "socket error";
}

Outcome waitFor(int fd, short events, Clock::time_point deadline, int wakeFd)
{
    for (;;) {
        pollfd p[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };
        // With a negative wakeFd only the socket is polled. The wake descriptor is checked first,
        // so a stop wins over data that arrives at the same moment.
        int n = ::poll(p, wakeFd >= 0 ? 2 : 1, pollTimeout(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Outcome::Failed;
        }
        if (wakeFd >= 0 && (p[1].revents & POLLIN) != 0)
            return Outcome::Woken;
        if (p[0].revents != 0)
            return Outcome::Done; // readiness or hang-up: the next call tells which
        if (deadline != kNoDeadline && Clock::now() >= deadline)
            return Outcome::TimedOut;
    }
}

Outcome receiveExactly(int fd, std::span<std::uint8_t> data, Clock::time_point deadline, int wakeFd,
    Descriptors descriptors, std::vector<UniqueFd>* received)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // Room for exactly the descriptors allowed: one more sets MSG_CTRUNC.
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxControlDescriptors * sizeof(int))];
        iovec io { data.data() + done, data.size() - done };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The receive does not block. MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as
        // they arrive. On EAGAIN the code waits for readability and tries again, so the deadline
        // bounds the whole read and not each piece.
        ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == ECONNRESET ? Outcome::EndOfStream : Outcome::Failed;
            if (Outcome waited = waitFor(fd, POLLIN, deadline, wakeFd); waited != Outcome::Done)
                return waited;
            continue;
        }
        std::vector<UniqueFd> taken;
        bool onlyRights = takeDescriptors(message, taken);
        if (!taken.empty() || !onlyRights || (message.msg_flags & MSG_CTRUNC) != 0) {
            // Descriptors are allowed only on the first piece (done == 0), only with Accepted and
            // a target vector, and only while the running total stays at most
            // kMaxControlDescriptors. Any other control message or truncation refuses the whole
            // read.
            bool allowed = onlyRights && (message.msg_flags & MSG_CTRUNC) == 0 && descriptors == Descriptors::Accepted
                && done == 0 && received != nullptr && received->size() + taken.size() <= kMaxControlDescriptors;
            if (!allowed)
                return Outcome::BadAncillary; // `taken` closes what came
            for (UniqueFd& owned : taken)
                received->push_back(std::move(owned));
        }
        // This check comes after the descriptor handling, so descriptors that arrive with an empty
        // read are already owned and get closed.
        if (n == 0)
            return Outcome::EndOfStream;
        done += static_cast<std::size_t>(n);
    }
    return Outcome::Done;
}

Outcome sendAll(int fd, std::span<const std::uint8_t> data, Clock::time_point deadline, int wakeFd,
    std::span<const int> descriptors)
{
    std::size_t done = 0;
    // When there are no descriptors, the flag starts true and the loop ends on bytes alone.
    // Otherwise the first successful sendmsg carries them and sets the flag, so they ride only
    // with the first piece written.
    bool descriptorsSent = descriptors.empty();
    while (done < data.size() || !descriptorsSent) {
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxControlDescriptors * sizeof(int))] {};
        // The const_cast is needed only because iovec's base pointer is non-const; sendmsg only
        // reads the data.
        iovec io { const_cast<std::uint8_t*>(data.data() + done), data.size() - done };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (!descriptorsSent) {
            // Descriptors need at least one byte to ride with.
            if (data.empty() || descriptors.size() > kMaxControlDescriptors)
                return Outcome::BadAncillary;
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
            std::memcpy(CMSG_DATA(c), descriptors.data(), descriptors.size() * sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE, which is reported as EndOfStream, instead
        // of raising SIGPIPE.
        ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            descriptorsSent = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return (errno == EPIPE || errno == ECONNRESET) ? Outcome::EndOfStream : Outcome::Failed;
        if (Outcome waited = waitFor(fd, POLLOUT, deadline, wakeFd); waited != Outcome::Done)
            return waited;
    }
    return Outcome::Done;
}

} // namespace vz::platform::control_io

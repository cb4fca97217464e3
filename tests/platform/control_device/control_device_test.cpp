/*
 * Tests a control device served over a Unix stream socket. ControlDeviceServer::listen prepares a
 * root-owned folder and socket, start hands each accepted connection to a ControlSession, and
 * ControlDeviceClient opens the socket, reads a four-byte hello and sends framed calls carrying an
 * input buffer, an output length and optional descriptors. RecordingSession stands in for the
 * session: it records peers, calls and closes, and shapes its replies so that the cutting of
 * buffers shows. Raw sockets and fake listeners send what the real client or server never would,
 * to check that garbled frames, stale sockets, non-root peers and out-of-frame replies are
 * refused.
 */
#include "platform/control_device/control_device_client.h"
#include "platform/control_device/control_device_server.h"

#include "common/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::platform {

namespace {

using namespace std::chrono_literals;

// The uid and gid that the unprivileged children switch to.
constexpr std::uint32_t Nobody = 65534;
// Long enough for any loaded machine; a test waits this long only when it fails.
constexpr auto Patience = 10s;

// The session of the tests: records what it is told and echoes. The reply's input
// is the input reversed plus some bytes, its output a pattern of outputLength plus or
// minus some bytes (setReplyShape), so that the server's cutting shows. A call with
// the code given to blockOn() waits until release().
class RecordingSession final : public ControlSession {
public:
    // One call as the session saw it: descriptors is the number received, and closeOnExec is true
    // only if every one had FD_CLOEXEC set and took the session's write.
    struct Call {
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t outputLength;
        std::size_t descriptors;
        bool closeOnExec;
    };

    // Each accepted connection adds one peer, so the size of m_peers counts the connections the
    // server opened.
    void opened(const ControlPeer& peer) override
    {
        std::lock_guard lock(m_mutex);
        m_peers.push_back(peer);
        m_changed.notify_all();
    }

    // Writes i+1 through the i-th received descriptor, so the client can read back the order they
    // arrived in; a failed write sets closeOnExec to false so the test sees it. The call is
    // recorded and waiters are woken before any blocking, so waitForBlocked can see both.
    ControlReply call(ControlCall& call) override
    {
        std::unique_lock lock(m_mutex);
        bool closeOnExec = true;
        for (std::size_t i = 0; i < call.descriptors.size(); ++i) {
            closeOnExec = closeOnExec && (::fcntl(call.descriptors[i].get(), F_GETFD) & FD_CLOEXEC) != 0;
            std::uint64_t value = i + 1;
            if (::write(call.descriptors[i].get(), &value, sizeof value) != sizeof value)
                closeOnExec = false;
        }
        m_calls.push_back({ call.code, call.input, call.outputLength, call.descriptors.size(), closeOnExec });
        m_changed.notify_all();
        if (call.code == m_blockCode) {
            m_blocked = true;
            m_changed.notify_all();
            // wait releases m_mutex while blocked, so the test thread can check m_blocked and call
            // release meanwhile. m_released is never reset, so after release a later call with
            // that code passes straight through.
            m_changed.wait(lock, [this] { return m_released; });
            m_blocked = false;
        }
        ControlReply reply;
        // Derived from the request so the test can check them: for example, 3 input bytes give
        // information 7, and code 1 gives status 0xFFFE.
        reply.status = call.code ^ 0xFFFF;
        reply.information = static_cast<std::uint32_t>(call.input.size()) * 2 + 1;
        reply.input.assign(call.input.rbegin(), call.input.rend());
        // The extra input bytes are padding beyond the reversed input; the server must cut them
        // off, since the client sent fewer.
        reply.input.resize(reply.input.size() + m_extraInput, 0xEE);
        // outputLength plus the delta, never below 0: for outputLength 16, a delta of -10 gives 6
        // bytes and a delta of 9 gives 25.
        std::int64_t outputSize = std::max<std::int64_t>(0, std::int64_t(call.outputLength) + m_outputDelta);
        for (std::int64_t i = 0; i < outputSize; ++i)
            reply.output.push_back(static_cast<std::uint8_t>(i * 7 + call.code));
        return reply;
    }

    void closed() override
    {
        std::lock_guard lock(m_mutex);
        ++m_closed;
        m_changed.notify_all();
    }

    // `done` runs under the session's lock: it reads the members, not the getters.
    bool waitFor(const std::function<bool()>& done)
    {
        // Waits at most Patience and returns done's value at the end, so it returns false on a
        // time-out.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Patience, done);
    }
    // count is captured by reference, which is valid because the wait ends before this call
    // returns.
    bool waitForClosed(int count) { return waitFor([&] { return m_closed >= count; }); }
    bool waitForOpened(std::size_t count) { return waitFor([&] { return m_peers.size() >= count; }); }
    bool waitForBlocked() { return waitFor([&] { return m_blocked; }); }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::vector<ControlPeer> peers()
    {
        std::lock_guard lock(m_mutex);
        return m_peers;
    }
    std::vector<Call> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int closedCount()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    void setReplyShape(std::size_t extraInput, std::int64_t outputDelta)
    {
        std::lock_guard lock(m_mutex);
        m_extraInput = extraInput;
        m_outputDelta = outputDelta;
    }
    void blockOn(std::uint32_t code)
    {
        std::lock_guard lock(m_mutex);
        m_blockCode = code;
    }

private:
    // No call in these tests uses this code, so by default nothing blocks.
    std::uint32_t m_blockCode = 0xFFFFFFFF;
    std::size_t m_extraInput = 0;
    std::int64_t m_outputDelta = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ControlPeer> m_peers;
    std::vector<Call> m_calls;
    int m_closed = 0;
    bool m_blocked = false;
    bool m_released = false;
};

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is zeroed first and at most size-1 bytes are copied, so the path always ends in a
    // zero, even when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A raw connection, for sending what no client would.
UniqueFd rawConnect(const std::string& path)
{
    sockaddr_un address = addressOf(path);
    // Returns an invalid descriptor when the connect fails, which callers check with valid().
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// The next 4 bytes as a hello; ~0 when none came.
std::uint32_t readHello(int fd)
{
    // recv may return fewer than four bytes, so it loops; each wait for more bytes lasts at most
    // ten seconds, and a time-out or a close gives ~0.
    std::array<std::uint8_t, 4> bytes {};
    std::size_t got = 0;
    while (got < bytes.size()) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10'000) != 1)
            return ~0u;
        ssize_t n = ::recv(fd, bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0)
            return ~0u;
        got += static_cast<std::size_t>(n);
    }
    return decodeHello(bytes);
}

// True when the peer closes the connection within Patience (bytes before are skipped).
bool seesEndOfStream(int fd)
{
    // Polls in 100 ms steps, reading and dropping any bytes that arrive first, such as a reply;
    // ECONNRESET counts as the peer closing too.
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        // A poll error ends the wait with false rather than retrying.
        if (::poll(&p, 1, 100) < 0)
            return false;
        if (p.revents == 0)
            continue;
        std::uint8_t sink[512];
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
    }
    return false;
}

bool sendWithDescriptors(int fd, const std::vector<std::uint8_t>& bytes, const std::vector<int>& descriptors)
{
    // Sends all the bytes in one sendmsg, with every descriptor in a single SCM_RIGHTS message. It
    // returns true only when the whole buffer went in that call, and MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    iovec io { const_cast<std::uint8_t*>(bytes.data()), bytes.size() };
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Sized even when no descriptors are sent, but attached only when some are, so a plain send
    // carries no control message.
    std::vector<char> control(CMSG_SPACE(descriptors.size() * sizeof(int)));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), descriptors.data(), descriptors.size() * sizeof(int));
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<std::uint8_t> requestBytes(std::uint32_t code, std::uint32_t inputLength, std::uint32_t outputLength,
    std::size_t inputBytesSent)
{
    // A header that promises inputLength input bytes, followed by only inputBytesSent filler
    // bytes, so a frame can be cut short on purpose: requestBytes(1, 10, 0, 3) promises 10 bytes
    // and sends 3.
    auto head = encodeRequestHeader({ code, inputLength, outputLength });
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(bytes.size() + inputBytesSent, 0x5A);
    return bytes;
}

// Starts fn in a child as uid/gid 65534 (no groups); its exit code says fn's answer.
pid_t spawnAsNobody(const std::function<bool()>& fn)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20); // a child that hangs ends instead of stalling the test
        // setresgid and setresuid set the real, effective and saved ids alike, so the child cannot
        // regain root; exit 3 marks a failed switch, apart from fn's 0 or 1.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0
            || ::setresuid(Nobody, Nobody, Nobody) != 0)
            ::_exit(3);
        ::_exit(fn() ? 0 : 1);
    }
    return pid;
}

// True when the child's fn returned true.
bool childSucceeded(pid_t pid)
{
    int status = 0;
    // A failed fork's -1 and a failed waitpid both count as failure.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool asNobody(const std::function<bool()>& fn)
{
    return childSucceeded(spawnAsNobody(fn));
}

// lstat reports a link itself rather than its target; 0 means the path is missing.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

// The server must run as root (its folder is root's), so these tests need root.
class ControlDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::runningAsRoot())
            GTEST_SKIP() << "the control device is root's: run the tests as root";
        // Only the path is set; the folder itself is made by the server, or planted by a test
        // first.
        folder = tmp.path() + "/driver";
    }

    // frameTimeout bounds how long the server waits for a frame it has begun to receive. Tests
    // shorten it to see cut frames closed quickly, or lengthen it to stop the server in the middle
    // of a frame.
    bool startServer(std::chrono::milliseconds frameTimeout = 2s)
    {
        auto made = ControlDeviceServer::listen(folder, kControlDeviceName, frameTimeout);
        if (!made.ok()) {
            ADD_FAILURE() << made.error().text();
            return false;
        }
        // Kept in an optional so a test can reset it, which stops the server and removes its
        // socket, and then start another.
        server.emplace(std::move(*made));
        auto started = server->start(session);
        if (!started.ok())
            ADD_FAILURE() << started.error().text();
        return started.ok();
    }

    ControlDeviceClient openClient()
    {
        auto client = ControlDeviceClient::open(server->socketPath());
        EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().text());
        // On failure a default client is returned, on which the test's later calls fail too.
        return client.ok() ? std::move(*client) : ControlDeviceClient();
    }

    // The device serves a whole call for a new client.
    void expectServed()
    {
        // Call 7 with input 1, 2, 3 and output length 2: the session reverses the input and gives
        // 2 output bytes, which shows the server takes a new client after whatever came before.
        auto client = openClient();
        std::vector<std::uint8_t> input { 1, 2, 3 };
        auto reply = client.call(7, input, 2);
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(reply->input, (std::vector<std::uint8_t> { 3, 2, 1 }));
        EXPECT_EQ(reply->output.size(), 2u);
    }

    test::TempDir tmp;
    std::string folder;
    RecordingSession session;
    // Declared after the session: it goes first, so the session outlives its threads.
    std::optional<ControlDeviceServer> server;
};

TEST_F(ControlDeviceTest, CallsCarryBothBuffersStatusAndInformation)
{
    // expectedInput and expectedOutput are the sizes the client gets after the server cuts the
    // reply to the request: in the case {8, 16, 5, 9} the session offers 13 input and 25 output
    // bytes, and the client receives 8 and 16.
    struct Case {
        std::uint32_t inputLength, outputLength;
        std::size_t extraInput;
        std::int64_t outputDelta;
        std::size_t expectedInput, expectedOutput;
    };
    // The whole range up to the limit, and replies the server cuts to the request.
    const Case cases[] = {
        { 0, 0, 0, 0, 0, 0 },
        { 4, 4, 0, 0, 4, 4 },
        { 256, 256, 0, 0, 256, 256 },
        { 3, 0, 0, 0, 3, 0 },
        { 65536, 65536, 0, 0, 65536, 65536 },
        { 8, 16, 5, 9, 8, 16 },      // the session's longer buffers are cut
        { 8, 16, 0, -10, 8, 6 },     // a shorter output goes back as it is
    };
    // The lengths run up to 65536, and the last two cases use extra input and output to check the
    // cutting.
    ASSERT_TRUE(startServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputLength) + "/" + std::to_string(c.outputLength));
        session.setReplyShape(c.extraInput, c.outputDelta);
        auto client = openClient();
        std::vector<std::uint8_t> input(c.inputLength);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<std::uint8_t>(i * 13 + 1);
        std::uint32_t code = 0x83002007;
        auto reply = client.call(code, input, c.outputLength);
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(reply->status, code ^ 0xFFFF);
        EXPECT_EQ(reply->information, c.inputLength * 2 + 1);
        ASSERT_EQ(reply->input.size(), c.expectedInput);
        // Comparing against the request reversed also shows that the 0xEE padding was cut off,
        // since only the reversed bytes remain.
        EXPECT_TRUE(std::equal(reply->input.begin(), reply->input.end(), input.rbegin()));
        ASSERT_EQ(reply->output.size(), c.expectedOutput);
        for (std::size_t i = 0; i < reply->output.size(); ++i)
            ASSERT_EQ(reply->output[i], static_cast<std::uint8_t>(i * 7 + code)) << i;
        auto calls = session.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().code, code);
        EXPECT_EQ(calls.back().input, input);
        EXPECT_EQ(calls.back().outputLength, c.outputLength);
        // Closing returns once the server has let go: the session heard it.
        client.close();
        // Each round opens one client and makes one call, so closes must match calls; close must
        // therefore wait until the session's closed has run.
        EXPECT_EQ(session.closedCount(), static_cast<int>(calls.size()));
    }
    auto peers = session.peers();
    ASSERT_EQ(peers.size(), std::size(cases));
    // The first peer is this test process, running as root.
    EXPECT_EQ(peers[0].uid, 0u);
    EXPECT_EQ(peers[0].pid, ::getpid());
}

TEST_F(ControlDeviceTest, SeveralCallsOnOneConnectionAndOversizedCallsAreRefusedUnsent)
{
    ASSERT_TRUE(startServer());
    auto client = openClient();
    // One byte over the limit on either buffer, or five descriptors, is refused by the client with
    // EINVAL. The connection stays usable for the three calls after.
    std::vector<std::uint8_t> tooLong(kMaxControlBufferLength + 1);
    int fds[5] = { 0, 0, 0, 0, 0 };
    struct Refused {
        std::span<const std::uint8_t> input;
        std::uint32_t outputLength;
        std::span<const int> descriptors;
    };
    const Refused refused[] = {
        { tooLong, 0, {} },
        { {}, kMaxControlBufferLength + 1, {} },
        { std::span<const std::uint8_t>(tooLong.data(), 4), 0, fds },
    };
    for (const Refused& r : refused) {
        auto reply = client.call(1, r.input, r.outputLength, r.descriptors);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().code, EINVAL);
    }
    for (std::uint32_t code = 10; code < 13; ++code) {
        std::vector<std::uint8_t> input { static_cast<std::uint8_t>(code) };
        auto reply = client.call(code, input, 1);
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(reply->status, code ^ 0xFFFF);
    }
    EXPECT_EQ(session.calls().size(), 3u); // the refused calls never reached the device
    EXPECT_EQ(session.peers().size(), 1u);
}

TEST_F(ControlDeviceTest, DescriptorsReachTheSessionInOrderAndCloseOnExec)
{
    ASSERT_TRUE(startServer());
    auto client = openClient();
    // The session's received copies refer to the same eventfds, so reading the test's own
    // descriptors shows the values the session wrote.
    UniqueFd first(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd second(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::vector<std::uint8_t> input { 1, 0, 0, 0 };
    int fds[] = { first.get(), second.get() };
    auto reply = client.call(0x83000023, input, 4, fds);
    ASSERT_TRUE(reply.ok()) << reply.error().text();

    // What the session wrote through the received descriptors is seen here.
    std::uint64_t value = 0;
    ASSERT_EQ(::read(first.get(), &value, sizeof value), static_cast<ssize_t>(sizeof value));
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(::read(second.get(), &value, sizeof value), static_cast<ssize_t>(sizeof value));
    EXPECT_EQ(value, 2u);
    auto calls = session.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].descriptors, 2u);
    // True only if every descriptor the session received already had FD_CLOEXEC set, so the server
    // must have set it on them.
    EXPECT_TRUE(calls[0].closeOnExec);

    // A call without descriptors brings none.
    ASSERT_TRUE(client.call(1, input, 0).ok());
    EXPECT_EQ(session.calls().back().descriptors, 0u);
}

TEST_F(ControlDeviceTest, GarbledFramesCloseTheConnectionAndTheNextClientIsServed)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // sent first, with the descriptors
        int descriptors;                  // copies of a pipe's write end sent along
        std::vector<std::uint8_t> later;  // sent after, with one descriptor when lateDescriptor
        bool lateDescriptor;
        bool endWriting;                  // shut down the writing side after sending
    };
    // A header for a 10-byte input, cut to keep bytes, for frames that end inside the header.
    auto header = [](std::size_t keep) {
        auto bytes = requestBytes(1, 10, 0, 0);
        bytes.resize(keep);
        return bytes;
    };
    // The last case sends the header alone and then the 2 input bytes with the pipe's write end
    // attached; the test expects the connection closed for that, like the others.
    const Case cases[] = {
        { "input length over the limit", requestBytes(1, kMaxControlBufferLength + 1, 0, 0), 0, {}, false, false },
        { "output length over the limit", requestBytes(1, 0, kMaxControlBufferLength + 1, 0), 0, {}, false, false },
        { "both lengths huge", requestBytes(1, 0xFFFFFFFF, 0xFFFFFFFF, 0), 0, {}, false, false },
        { "header cut short by the end", header(5), 0, {}, false, true },
        { "header cut short, then silence", header(5), 0, {}, false, false },
        { "input cut short by the end", requestBytes(1, 10, 0, 3), 0, {}, false, true },
        { "input cut short, then silence", requestBytes(1, 10, 0, 3), 0, {}, false, false },
        { "no input bytes within the time-out", requestBytes(1, 10, 0, 0), 0, {}, false, false },
        { "too many descriptors", requestBytes(1, 2, 0, 2), 5, {}, false, false },
        { "far too many descriptors", requestBytes(1, 2, 0, 2), 40, {}, false, false },
        { "a descriptor after the first byte", requestBytes(1, 2, 0, 0), 0, { 7, 7 }, true, false },
    };
    // A 300 ms frame time-out lets the cut-short and silent cases end quickly.
    ASSERT_TRUE(startServer(300ms));
    int closed = 0;
    std::size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2];
        // Each case sends copies of a fresh pipe's write end. Once the test drops its own copies,
        // the read end sees end of file only if the server has closed every copy it received.
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        UniqueFd readEnd(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);
        std::vector<UniqueFd> copies;
        std::vector<int> sent;
        for (int i = 0; i < c.descriptors; ++i) {
            copies.emplace_back(::fcntl(writeEnd.get(), F_DUPFD_CLOEXEC, 0));
            sent.push_back(copies.back().get());
        }

        UniqueFd raw = rawConnect(server->socketPath());
        ASSERT_TRUE(raw.valid());
        // The hello comes first on every accepted connection, before any request is sent.
        ASSERT_EQ(readHello(raw.get()), kHelloAccepted);
        ASSERT_TRUE(sendWithDescriptors(raw.get(), c.bytes, sent));
        if (!c.later.empty()) {
            std::vector<int> late { writeEnd.get() };
            ASSERT_TRUE(sendWithDescriptors(raw.get(), c.later, c.lateDescriptor ? late : std::vector<int> {}));
        }
        if (c.endWriting) {
            ASSERT_EQ(::shutdown(raw.get(), SHUT_WR), 0);
        }
        EXPECT_TRUE(seesEndOfStream(raw.get()));
        // closed rises twice per case, once for the garbled connection and once for expectServed's
        // client.
        EXPECT_TRUE(session.waitForClosed(++closed));
        // No garbled frame may reach the session; only the served calls count.
        EXPECT_EQ(session.calls().size(), served);

        // Every descriptor the server received is closed again: the pipe ends.
        copies.clear();
        writeEnd.reset();
        pollfd p { readEnd.get(), POLLIN, 0 };
        // Waits for the pipe to be readable, then expects a read of 0: no write end is left open
        // anywhere.
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
        char byte;
        EXPECT_EQ(::read(readEnd.get(), &byte, 1), 0);

        expectServed();
        ASSERT_TRUE(session.waitForClosed(++closed));
        ASSERT_EQ(session.calls().size(), ++served);
    }
}


TEST_F(ControlDeviceTest, SecondClientIsBusyWhileTheFirstIsConnectedAndWhileItsCallBlocks)
{
    // Set before the server starts, so the call below blocks in the session.
    session.blockOn(0x83002003);
    ASSERT_TRUE(startServer());
    auto first = openClient();

    // While a client is connected, opening another is refused with EBUSY.
    auto expectBusy = [&] {
        auto second = ControlDeviceClient::open(server->socketPath());
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().code, EBUSY);
    };
    expectBusy();

    std::vector<std::uint8_t> verdict { 2, 0, 0, 0 };
    Result<ControlReply> blocked = Error::withText("test", "not run");
    // blocked starts as an error, so a call that never ran cannot pass as a success.
    std::thread caller([&] { blocked = first.call(0x83002003, verdict, 0); });
    ASSERT_TRUE(session.waitForBlocked());
    expectBusy();
    expectBusy();
    session.release();
    caller.join();
    ASSERT_TRUE(blocked.ok()) << blocked.error().text();
    // The call is answered normally once released, with the usual status, code ^ 0xFFFF.
    EXPECT_EQ(blocked->status, 0x83002003u ^ 0xFFFF);

    EXPECT_EQ(session.peers().size(), 1u); // the busy ones were never opened
    first.close();
    expectServed();
}

TEST_F(ControlDeviceTest, ClosedDeviceCanBeOpenedAgainAtOnce)
{
    ASSERT_TRUE(startServer());
    // Each round closes one client cleanly and drops a raw one right after its hello; if the
    // server still counted either as connected, the next round's open would be refused as busy.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto client = openClient();
        ASSERT_GE(client.fd(), 0);
        ASSERT_TRUE(client.call(1, {}, 0).ok());
        client.close();
        // A client that dies without a word: the next one is not refused busy either.
        UniqueFd raw = rawConnect(server->socketPath());
        ASSERT_EQ(readHello(raw.get()), kHelloAccepted);
        raw.reset();
    }
    expectServed();
}

TEST_F(ControlDeviceTest, ClientThatIsNotRootIsRefused)
{
    ASSERT_TRUE(startServer());
    // Only for this test: let the unprivileged child reach the socket at all, so that
    // the server's own check is what refuses it.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(server->socketPath().c_str(), 0666), 0);
    std::string path = server->socketPath();
    // Runs in a child as nobody; the server must answer with an EACCES hello, and no peer may
    // reach the session.
    EXPECT_TRUE(asNobody([&] {
        auto client = ControlDeviceClient::open(path);
        return !client.ok() && client.error().code == EACCES;
    }));
    EXPECT_TRUE(session.peers().empty());
    expectServed();
}

TEST_F(ControlDeviceTest, ClientRefusesAServerThatIsNotRoot)
{
    // The temp folder is opened to 0711 and the new folder to 0777, so that a nobody child can
    // bind a socket in it.
    std::string open = tmp.mkdir("open");
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::string path = open + "/impostor";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    UniqueFd readyRead(ready[0]);
    UniqueFd readyWrite(ready[1]);
    // An endpoint made by an ordinary user, answering its client with "accepted".
    pid_t impostor = spawnAsNobody([&] {
        // As nobody, the child binds and listens, signals ready, sends an accepted hello, and
        // returns whether the client then closed the connection.
        sockaddr_un address = addressOf(path);
        UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listening.get(), 1) != 0 || ::write(readyWrite.get(), "r", 1) != 1)
            return false;
        UniqueFd peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        auto hello = encodeHello(kHelloAccepted);
        ignoreError(::send(peer.get(), hello.data(), hello.size(), MSG_NOSIGNAL), "the test reads what came");
        return seesEndOfStream(peer.get());
    });
    // The parent drops its write end, so if the child dies before writing, read returns 0 rather
    // than blocking.
    readyWrite.reset();
    char byte;
    ASSERT_EQ(::read(readyRead.get(), &byte, 1), 1);
    auto client = ControlDeviceClient::open(path);
    ASSERT_FALSE(client.ok());
    // EPERM, because the socket's owner is not root, even though the hello said accepted.
    EXPECT_EQ(client.error().code, EPERM);
    // The impostor saw the connection end, so the client closed it rather than going on.
    EXPECT_TRUE(childSucceeded(impostor));
}

TEST_F(ControlDeviceTest, ClientMapsEveryHelloToItsError)
{
    struct Case {
        std::vector<std::uint8_t> hello;
        int expected; // 0: opened
    };
    auto bytes = [](std::uint32_t status) {
        auto b = encodeHello(status);
        return std::vector<std::uint8_t>(b.begin(), b.end());
    };
    // A status with no meaning gives EPROTO, and two bytes followed by a close give ECONNRESET.
    const Case cases[] = {
        { bytes(kHelloAccepted), 0 },
        { bytes(kHelloBusy), EBUSY },
        { bytes(kHelloAccessDenied), EACCES },
        { bytes(0xC0000001), EPROTO },
        { { 0, 0 }, ECONNRESET }, // closed in the middle of the hello
    };
    std::string path = tmp.file("fake");
    sockaddr_un address = addressOf(path);
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The fake accepts one connection per case, sends the case's hello bytes and closes when
        // peer goes out of scope.
        std::thread fake([&] {
            UniqueFd peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            EXPECT_TRUE(sendWithDescriptors(peer.get(), c.hello, {}));
        });
        auto client = ControlDeviceClient::open(path);
        fake.join();
        if (c.expected == 0) {
            EXPECT_TRUE(client.ok());
        } else {
            ASSERT_FALSE(client.ok());
            EXPECT_EQ(client.error().code, c.expected);
        }
    }
}

TEST_F(ControlDeviceTest, ClientRefusesRepliesOutOfFrame)
{
    // Encodes a reply with the given buffer sizes and keeps the header plus bytesSent payload
    // bytes: reply(4, 8, 6) keeps 6 of the 12 payload bytes, so the stream ends early.
    auto reply = [](std::uint32_t inputLength, std::uint32_t outputLength, std::size_t bytesSent) {
        ControlReply r { 0, 0, std::vector<std::uint8_t>(inputLength), std::vector<std::uint8_t>(outputLength), {} };
        auto bytes = encodeReply(r);
        bytes.resize(std::min(bytes.size(), kReplyHeaderSize + bytesSent));
        return bytes;
    };
    auto hugeOutput = reply(4, 0, 0);
    // Header only, with every byte from offset 12 on set to 0xFF, so that, as the case's name
    // says, the header claims a huge output.
    std::fill(hugeOutput.begin() + 12, hugeOutput.end(), 0xFF);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply; // the fake server closes after it
        int expected;
    };
    // The call asks with 4 input bytes and 8 output bytes.
    const Case cases[] = {
        { "in frame", reply(4, 8, 12), 0 },
        { "more input than sent", reply(5, 8, 13), EPROTO },
        { "more output than asked", reply(4, 9, 13), EPROTO },
        { "huge output claimed", hugeOutput, EPROTO },
        { "cut short", reply(4, 8, 6), ECONNRESET },
        { "header cut short", std::vector<std::uint8_t>(7), ECONNRESET },
    };
    std::string path = tmp.file("fake");
    sockaddr_un address = addressOf(path);
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread fake([&] {
            UniqueFd peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            auto hello = encodeHello(kHelloAccepted);
            EXPECT_TRUE(sendWithDescriptors(peer.get(), std::vector<std::uint8_t>(hello.begin(), hello.end()), {}));
            // The fake reads the whole request (header and 4 input bytes) before replying, so the
            // reply answers a complete call.
            std::vector<std::uint8_t> request(kRequestHeaderSize + 4);
            EXPECT_EQ(::recv(peer.get(), request.data(), request.size(), MSG_WAITALL), static_cast<ssize_t>(request.size()));
            EXPECT_TRUE(sendWithDescriptors(peer.get(), c.reply, {}));
        });
        auto client = ControlDeviceClient::open(path);
        ASSERT_TRUE(client.ok()) << client.error().text();
        std::vector<std::uint8_t> input(4);
        auto got = client->call(1, input, 8);
        fake.join();
        if (c.expected == 0) {
            EXPECT_TRUE(got.ok());
            continue;
        }
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, c.expected);
        // The stream's place is lost: the connection is closed, not read out of frame.
        EXPECT_EQ(client->fd(), -1);
        auto again = client->call(1, input, 8);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().code, ENOTCONN);
    }
}

// The runtime folder is shared: whatever a user put under the device folder's name is
// replaced by a folder of root's, never followed, never used and never in the way.
TEST_F(ControlDeviceTest, FolderOfAnotherUserOrALinkInItsPlaceIsReplaced)
{
    std::string real = tmp.mkdir("real");
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "folder owned by another user, with files in it", [&] {
             // Made as root and handed to nobody last, the folder holds a lock file in a subfolder
             // and a link named like the socket, pointing at real.
             ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
             ASSERT_EQ(::mkdir((folder + "/deeper").c_str(), 0755), 0);
             ASSERT_EQ(::close(::open((folder + "/deeper/QelAVMon.lock").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
             ASSERT_EQ(::symlink(real.c_str(), (folder + "/QelAVMon").c_str()), 0);
             ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
         } },
        { "link to a root folder", [&] { ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0); } },
        { "plain file", [&] { ASSERT_EQ(::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0600)), 0); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ASSERT_TRUE(startServer());
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // Whatever was planted, the server leaves a real folder owned by root with mode 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(S_ISSOCK(modeOf(folder + "/QelAVMon")));
        EXPECT_FALSE(exists(folder + "/deeper"));
        // Nothing was created through the planted links, so real stays empty of the socket and the
        // lock.
        EXPECT_FALSE(exists(real + "/QelAVMon"));
        EXPECT_FALSE(exists(real + "/QelAVMon.lock"));
        expectServed();
        server.reset();
        // Nothing of the planted entry is left beside the folder either.
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            EXPECT_EQ(entry.path().filename().string().find(".driver.untrusted"), std::string::npos) << entry.path();
        // Removed so that the next case plants into an empty place.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(ControlDeviceTest, FolderIsMadeOwnerOnlyAndTheSocketRootsOnly)
{
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The chmod is needed because mkdir's mode is reduced by the umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(startServer());
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_EQ(server->socketPath(), folder + "/QelAVMon");
    mode_t socket = modeOf(server->socketPath());
    EXPECT_TRUE(S_ISSOCK(socket));
    EXPECT_EQ(socket & 07777, 0600u);
    server.reset();

    // A missing folder, and a missing parent (the runtime folder, shared by all).
    folder = tmp.path() + "/run/driver";
    ASSERT_TRUE(startServer());
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    // The parent is created 01777, world-writable and sticky, since the runtime folder is shared
    // by all.
    EXPECT_EQ(modeOf(tmp.path() + "/run") & 07777, 01777u);
    expectServed();
}

TEST_F(ControlDeviceTest, StaleSocketIsReplacedAndASecondServerRefused)
{
    // The socket is bound and then closed at the end of the block, which leaves its file with no
    // listener behind it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    {
        // A socket left by a server that died.
        sockaddr_un address = addressOf(folder + "/QelAVMon");
        UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(startServer());
    expectServed();

    // While the first server runs, a second listen on the same folder fails with EADDRINUSE.
    auto second = ControlDeviceServer::listen(folder, kControlDeviceName);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EADDRINUSE);
    expectServed(); // the second one left the first's socket alone

    // Resetting the server removes both its socket and its lock file, so a third listen succeeds.
    server.reset();
    EXPECT_FALSE(exists(folder + "/QelAVMon"));
    EXPECT_FALSE(exists(folder + "/QelAVMon.lock"));
    auto third = ControlDeviceServer::listen(folder, kControlDeviceName);
    EXPECT_TRUE(third.ok()) << third.error().text();
}

TEST_F(ControlDeviceTest, StopClosesTheConnectedClientsSession)
{
    // With a 30 s frame time-out, the stop later in this test must not wait for the frame.
    ASSERT_TRUE(startServer(30s));
    auto client = openClient();
    ASSERT_TRUE(client.call(1, {}, 0).ok());
    // The count is checked right after stop, so the session's closed must have run before stop
    // returns.
    server->stop();
    EXPECT_EQ(session.closedCount(), 1);
    EXPECT_TRUE(seesEndOfStream(client.fd()));
    server->stop(); // twice is harmless
    EXPECT_EQ(session.closedCount(), 1);

    // Started again; stopped in the middle of a request that would take 30 s.
    ASSERT_TRUE(server->start(session).ok());
    // Starting a server that is already running fails with EALREADY.
    EXPECT_EQ(server->start(session).error().code, EALREADY);
    UniqueFd raw = rawConnect(server->socketPath());
    ASSERT_EQ(readHello(raw.get()), kHelloAccepted);
    auto partial = requestBytes(1, 0, 0, 0);
    partial.resize(5);
    ASSERT_TRUE(sendWithDescriptors(raw.get(), partial, {}));
    // Waiting for the second opened makes sure the stop hits a connection in the middle of its
    // frame.
    ASSERT_TRUE(session.waitForOpened(2));
    server->stop();
    EXPECT_EQ(session.closedCount(), 2);
    EXPECT_TRUE(seesEndOfStream(raw.get()));

    // Stopped with nobody connected: no session to close.
    ASSERT_TRUE(server->start(session).ok());
    server->stop();
    EXPECT_EQ(session.closedCount(), 2);
    // Only the first call ever completed; the partial frame never reached the session.
    EXPECT_EQ(session.calls().size(), 1u);
}

TEST_F(ControlDeviceTest, IdleClientIsKeptBetweenRequests)
{
    ASSERT_TRUE(startServer(100ms));
    auto client = openClient();
    // Many times the frame time-out without a byte: the device stays open.
    std::this_thread::sleep_for(500ms);
    auto reply = client.call(3, {}, 0);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    // The frame time-out counts only within a frame, so an idle connection is not closed between
    // calls.
    EXPECT_EQ(session.closedCount(), 0);
}

TEST(ControlDeviceFolder, IsTheDriverFolderOfTheRuntimeFolder)
{
    // The device folder is always the driver folder inside the runtime folder.
    EXPECT_EQ(controlDeviceFolder(), environment::runtimeFolder() + "/driver");
    EXPECT_EQ(kControlDeviceName, "QelAVMon");
}

} // namespace vz::platform

// The service window's server: senders served side by side, none waited for, each
// held to its time and its user's share.
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_server.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vz::platform {

namespace {

namespace wp = window_protocol;
using namespace std::chrono_literals;

UniqueFd rawConnect(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

void sendBytes(const UniqueFd& fd, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the server closed the connection (end of stream, or a reset for unread bytes).
bool closedByServer(const UniqueFd& fd)
{
    std::uint8_t byte;
    const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::optional<std::uint32_t> answerOf(const UniqueFd& fd)
{
    std::uint8_t bytes[wp::AnswerSize];
    std::uint32_t answer = 0;
    if (::recv(fd.get(), bytes, sizeof bytes, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof bytes) || !wp::decodeAnswer(bytes, answer))
        return std::nullopt;
    return answer;
}

// A window served with a clock the test moves.
struct ServedWindow {
    test::TempDir dir;
    WindowServer::Clock::time_point now {};
    std::vector<WindowMessage> handled;
    std::optional<WindowServer> server;

    explicit ServedWindow(WindowServerLimits limits)
    {
        // Open to the plain user who sends in some cases, like the runtime folder.
        ::chmod(dir.path().c_str(), 0755);
        auto endpoint = WindowEndpoint::create("served", dir.path());
        if (!endpoint.ok()) {
            ADD_FAILURE() << endpoint.error().text();
            return;
        }
        server.emplace(std::move(*endpoint), limits, [this] { return now; });
    }
    const std::string& path() const { return server->endpoint().socketPath(); }
    WindowServer::Served serve()
    {
        auto served = server->serveWaiting([this](const WindowMessage& m) {
            handled.push_back(m);
            return 1000 + static_cast<std::uint32_t>(m.data.size());
        });
        EXPECT_TRUE(served.ok()) << served.error().text();
        return served.ok() ? *served : WindowServer::Served {};
    }
};

WindowServerLimits smallLimits()
{
    WindowServerLimits limits;
    limits.connectionsPerUser = 3;
    limits.connections = 5;
    limits.bytesPerUser = 100;
    limits.requestTime = 2s;
    return limits;
}

} // namespace

// Senders that send nothing or dribble their bytes hold no one up: a whole request is
// answered in the same call, and the dribbled ones when their last byte is in.
TEST(WindowServer, IdleAndDribblingSendersHoldUpNoOne)
{
    ServedWindow window(smallLimits());
    ASSERT_TRUE(window.server);
    UniqueFd idle = rawConnect(window.path());
    UniqueFd slow = rawConnect(window.path());
    const auto request = wp::encodeRequest(wp::Kind::CopyData, 0, { 1, 2, 3 });
    sendBytes(slow, { request.begin(), request.begin() + 5 });
    EXPECT_EQ(window.serve().handled, 0u);

    UniqueFd whole = rawConnect(window.path());
    sendBytes(whole, request);
    auto served = window.serve();
    EXPECT_EQ(served.handled, 1u);
    EXPECT_EQ(served.dropped, 0u);
    EXPECT_EQ(answerOf(whole), 1003u);
    EXPECT_EQ(window.server->openConnections(), 2u);

    // The slow sender's bytes come one call at a time.
    for (std::size_t sent = 5; sent < request.size(); ++sent) {
        EXPECT_EQ(window.handled.size(), 1u) << "handled before its request was whole";
        sendBytes(slow, { request[sent] });
        window.serve();
    }
    ASSERT_EQ(window.handled.size(), 2u);
    EXPECT_EQ(window.handled[1].data, (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_EQ(answerOf(slow), 1003u);

    // A one-way command from the channel is taken as well.
    EXPECT_TRUE(UnixWindowChannel(window.dir.path()).postCommand("served", 7));
    window.serve();
    ASSERT_EQ(window.handled.size(), 3u);
    EXPECT_EQ(window.handled[2].kind, wp::Kind::Command);
    EXPECT_EQ(window.handled[2].parameter, 7u);
    EXPECT_EQ(window.server->openConnections(), 1u) << "only the idle sender is left";
}

// Each limit drops the sender that goes past it, and only that one.
TEST(WindowServer, SendersPastTheirLimitsAreDropped)
{
    const auto header = [](std::uint32_t length) { return wp::encodeRequest(wp::Kind::CopyData, 0, std::vector<std::uint8_t>(length)); };
    struct Case {
        const char* what;
        // Opens the senders of the case; the last one is to be dropped.
        std::function<std::vector<UniqueFd>(ServedWindow&)> open;
        std::size_t keptOpen;
        WindowServerLimits limits = smallLimits();
    };
    WindowServerLimits fewInAll = smallLimits();
    fewInAll.connectionsPerUser = 10;
    fewInAll.connections = 2;
    const Case cases[] = {
        { "a user's fourth connection",
            [](ServedWindow& w) {
                std::vector<UniqueFd> fds;
                for (int i = 0; i < 4; ++i)
                    fds.push_back(rawConnect(w.path()));
                return fds;
            },
            3 },
        { "a connection past the window's limit",
            [](ServedWindow& w) {
                std::vector<UniqueFd> fds;
                for (int i = 0; i < 3; ++i)
                    fds.push_back(rawConnect(w.path()));
                return fds;
            },
            2, fewInAll },
        { "announced bytes past the user's share",
            [&](ServedWindow& w) {
                std::vector<UniqueFd> fds;
                for (std::uint32_t length : { 60u, 60u }) {
                    fds.push_back(rawConnect(w.path()));
                    auto bytes = header(length);
                    sendBytes(fds.back(), { bytes.begin(), bytes.begin() + wp::HeaderSize });
                }
                return fds;
            },
            1 },
        { "a header that is no request",
            [](ServedWindow& w) {
                std::vector<UniqueFd> fds;
                fds.push_back(rawConnect(w.path()));
                sendBytes(fds.back(), std::vector<std::uint8_t>(wp::HeaderSize, 0x41));
                return fds;
            },
            0 },
        { "a sender that goes before its request is whole",
            [&](ServedWindow& w) {
                std::vector<UniqueFd> fds;
                fds.push_back(rawConnect(w.path()));
                auto bytes = header(10);
                sendBytes(fds.back(), { bytes.begin(), bytes.begin() + 20 });
                ::shutdown(fds.back().get(), SHUT_WR);
                return fds;
            },
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServedWindow window(c.limits);
        ASSERT_TRUE(window.server);
        std::vector<UniqueFd> senders = c.open(window);
        const auto served = window.serve();
        EXPECT_EQ(served.dropped, 1u);
        EXPECT_EQ(window.server->openConnections(), c.keptOpen);
        EXPECT_TRUE(closedByServer(senders.back()));
        for (std::size_t i = 0; i + 1 < senders.size(); ++i)
            EXPECT_FALSE(closedByServer(senders[i])) << "sender " << i << " was dropped for another's excess";
        EXPECT_TRUE(window.handled.empty());
    }
}

// A sender's time runs from its connection: once it is up the sender goes, and the slot
// is free for a whole request.
TEST(WindowServer, SendersPastTheirTimeAreDroppedAndTheirSlotsFreed)
{
    ServedWindow window(smallLimits());
    ASSERT_TRUE(window.server);
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(rawConnect(window.path()));
    window.serve();
    window.now += 1999ms;
    EXPECT_EQ(window.serve().dropped, 0u);
    UniqueFd refused = rawConnect(window.path());
    EXPECT_EQ(window.serve().dropped, 1u) << "the user's slots are all taken";

    window.now += 1ms;
    EXPECT_EQ(window.serve().dropped, 3u);
    for (const UniqueFd& fd : idle)
        EXPECT_TRUE(closedByServer(fd));
    UniqueFd whole = rawConnect(window.path());
    sendBytes(whole, wp::encodeRequest(wp::Kind::CopyData, 0, { 9 }));
    EXPECT_EQ(window.serve().handled, 1u);
    EXPECT_EQ(answerOf(whole), 1001u);
}

// One user holding every slot it may keeps no other user out.
TEST(WindowServer, AUserAtItsLimitKeepsNoOtherUserOut)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs a second user";
    ServedWindow window(smallLimits());
    ASSERT_TRUE(window.server);
    std::vector<UniqueFd> mine;
    for (int i = 0; i < 3; ++i)
        mine.push_back(rawConnect(window.path()));
    window.serve();
    const std::string folder = window.dir.path();
    ASSERT_TRUE(test::runAsUnprivileged([&] { return UnixWindowChannel(folder).postCommand("served", 5); }));
    const auto served = window.serve();
    EXPECT_EQ(served.handled, 1u);
    EXPECT_EQ(served.dropped, 0u);
    ASSERT_EQ(window.handled.size(), 1u);
    EXPECT_NE(window.handled[0].sender.uid, 0u);

}

} // namespace vz::platform

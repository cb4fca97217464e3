/*
 * Exercises window messaging over Unix sockets. windowSocketName turns a title into a case-free
 * socket file name. WindowEndpoint binds that socket in a folder, the runtime folder when none is
 * given, and serveOne handles one request. WindowThread serves an endpoint in the background, and
 * UnixWindowChannel connects by title to send copy-data and wait for a 32-bit answer, or to post a
 * one-way command. The tests cover the frame checks, stale and live socket files, which user holds
 * a title, sender credentials and a receiver that never answers. The root-only tests skip when not
 * run as root.
 */
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_endpoint.h"
#include "platform/window/window_name.h"
#include "platform/window/window_thread.h"

#include "common/environment.h"
#include "common/service_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <csignal>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::platform {

namespace {

namespace wp = window_protocol;

// lstat does not follow links, so a socket or a link file counts as existing by itself.
bool fileExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A raw client socket connected to a path, for sending what no channel would.
UniqueFd rawConnect(const std::string& path)
{
    // Because the address is zero-initialised and strncpy copies at most size - 1 bytes, sun_path
    // stays terminated even for an over-long path.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A failed connect returns an empty descriptor, which callers check with valid().
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// Leaves a socket file behind the way a program that died does.
void leaveStaleSocket(const std::string& path)
{
    // The descriptor closes when the function returns, but nothing unlinks the path, so the socket
    // file stays with no one listening.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // ASSERT in a void helper only returns from it. The caller's fileExists check catches a failed
    // bind.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd.get(), 1), 0);
}

// Records every message it handles; answers with the data size plus a base.
struct RecordingHandler {
    std::mutex mutex;
    std::vector<WindowMessage> messages;
    // Answers are base plus data size, so 3 bytes give 1003 and each sender can tell its own
    // answer.
    std::uint32_t base = 1000;

    WindowHandler handler()
    {
        // The closure captures this, so the RecordingHandler must outlive every WindowThread that
        // calls it.
        return [this](const WindowMessage& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
            return base + static_cast<std::uint32_t>(m.data.size());
        };
    }
    // Locks because a WindowThread may append to messages while the test reads the count.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

} // namespace

// Titles are lowercased and take a ".window" suffix. Blanks, '/', '.', and non-ASCII bytes become
// %XX in uppercase hex, while letters, digits, '-' and '_' stay. An empty title gives an empty
// name.
TEST(WindowName, TitlesBecomeSafeCaseFreeSocketNames)
{
    struct Case {
        std::string title;
        std::string name;
    } cases[] = {
        { "qelavsrvw", "qelavsrvw.window" },
        { "QelAvSrvW", "qelavsrvw.window" },
        { "My Window", "my%20window.window" },
        { "../x", "%2E%2E%2Fx.window" },
        { "a-b_c.d", "a-b_c%2Ed.window" },
        { "\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9.window" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowSocketName(c.title), c.name) << c.title;

    // A 200-character title gives 48 lowercased characters, 17 more and ".window", 72 in all. The
    // 17 differ when only the last character differs, yet stay the same when just the case
    // changes.
    std::string longTitle(200, 'W');
    std::string name = windowSocketName(longTitle);
    EXPECT_EQ(name.size(), 48u + 17u + 7u);
    EXPECT_EQ(name.substr(0, 48), std::string(48, 'w'));
    EXPECT_EQ(name, windowSocketName(std::string(200, 'w'))); // still free of case
    EXPECT_NE(name, windowSocketName(std::string(199, 'W') + "X"));
    // windowSocketPath joins the folder and the socket name with '/'.
    EXPECT_EQ(windowSocketPath("/run/vodazedad", "qelavsrvw"), "/run/vodazedad/qelavsrvw.window");
}

// The handler answers 100 plus the command's code, so ScanFolder must come back as 103 and
// GuardOff as 102. The sender runs in this process, so its uid, gid and pid equal this process's
// own.
TEST(WindowChannel, ServiceCommandRoundTripWithThePeersCredentials)
{
    auto endpoint = WindowEndpoint::create(ServiceWindowTitle);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    EXPECT_EQ(endpoint->socketPath(), environment::runtimeFolder() + "/service/qelavsrvw.window");
    std::mutex mutex;
    std::vector<std::pair<ServiceCommand, WindowPeer>> seen;
    auto thread = WindowThread::start(std::move(*endpoint), [&](const WindowMessage& m) -> std::uint32_t {
        auto command = ServiceCommand::decode(m.data.data(), m.data.size());
        // Data that does not decode as a ServiceCommand, or a message other than copy-data, is
        // answered 0.
        if (!command || m.kind != wp::Kind::CopyData)
            return 0;
        std::lock_guard lock(mutex);
        seen.emplace_back(*command, m.sender);
        return 100 + command->code;
    });
    ASSERT_TRUE(thread.ok()) << thread.error().text();

    UnixWindowChannel channel;
    EXPECT_EQ(SendServiceCommand(channel, service_command::ScanFolder, "/home/u/My Files"), 103u);
    EXPECT_EQ(SendServiceCommand(channel, service_command::GuardOff), 102u);

    // seen is written on the WindowThread, so it is read under the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first.code, service_command::ScanFolder);
    EXPECT_EQ(seen[0].first.payload, "/home/u/My Files");
    EXPECT_EQ(seen[1].first.code, service_command::GuardOff);
    EXPECT_EQ(seen[1].first.payload, "");
    EXPECT_EQ(seen[0].second.uid, ::getuid());
    EXPECT_EQ(seen[0].second.gid, ::getgid());
    EXPECT_EQ(seen[0].second.pid, ::getpid());
}

// One thread sends sizes 0 to 24 and the other 5000 to 5024, so 1000 + size names exactly one
// request. An answer crossed between threads shows up in wrong, and 50 requests must arrive in
// all.
TEST(WindowChannel, SendersOnSeveralThreadsEachGetTheirOwnAnswer)
{
    auto endpoint = WindowEndpoint::create("busy window");
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    RecordingHandler recording;
    auto thread = WindowThread::start(std::move(*endpoint), recording.handler());
    ASSERT_TRUE(thread.ok());

    std::atomic<int> wrong { 0 };
    auto sender = [&](std::size_t sizeBase) {
        UnixWindowChannel channel;
        for (std::size_t i = 0; i < 25; ++i) {
            std::vector<std::uint8_t> data(sizeBase + i, 0x5A);
            // "Busy Window" reaches the endpoint made as "busy window" because socket names ignore
            // case.
            auto answer = channel.sendCopyData("Busy Window", data);
            if (answer != std::optional<std::uint32_t>(1000 + static_cast<std::uint32_t>(data.size())))
                ++wrong;
        }
    };
    std::thread a(sender, 0), b(sender, 5000);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(recording.count(), 50u);

    // The largest message a window takes still goes through; a larger one is not sent.
    UnixWindowChannel channel;
    // MaxDataSize bytes are delivered and answered 1000 + MaxDataSize. One byte more is refused by
    // the channel itself, so the count rises by one only.
    EXPECT_EQ(channel.sendCopyData("busy window", std::vector<std::uint8_t>(wp::MaxDataSize, 1)), 1000 + wp::MaxDataSize);
    EXPECT_EQ(channel.sendCopyData("busy window", std::vector<std::uint8_t>(wp::MaxDataSize + 1, 1)), std::nullopt);
    EXPECT_EQ(recording.count(), 51u);
}

// No socket under the title means nullopt for copy-data, false for a post and 0 from
// SendServiceCommand. The same holds for an empty title and a 500-character one.
TEST(WindowChannel, NoWindowMeansNothingDeliveredAndZero)
{
    test::TempDir dir;
    UnixWindowChannel channel(dir.path());
    EXPECT_EQ(channel.sendCopyData("qelavsrvw", { 1, 2, 3 }), std::nullopt);
    EXPECT_FALSE(channel.postCommand("qelavsrvw", 1175));
    EXPECT_EQ(SendServiceCommand(channel, service_command::GuardOn), 0u);
    EXPECT_EQ(channel.sendCopyData("", { 1 }), std::nullopt);
    EXPECT_EQ(channel.sendCopyData(std::string(500, 'x'), { 1 }), std::nullopt);

    // Nor is a plain file of that name a window.
    dir.write("qelavsrvw.window", "not a socket");
    // A regular file where the socket should be is no window either.
    EXPECT_EQ(SendServiceCommand(channel, service_command::GuardOn), 0u);
}

// A socket file nobody listens on, with an unlocked lock file beside it, is no window for the
// channel. WindowEndpoint::create takes the title over, and one byte is then answered 1001.
TEST(WindowChannel, StaleSocketIsNoWindowAndIsReplacedByANewEndpoint)
{
    test::TempDir dir;
    std::string path = windowSocketPath(dir.path(), "stale");
    leaveStaleSocket(path);
    dir.write("stale.window.lock", ""); // and an unlocked lock file
    ASSERT_TRUE(fileExists(path));

    UnixWindowChannel channel(dir.path());
    EXPECT_EQ(channel.sendCopyData("stale", { 9 }), std::nullopt);
    EXPECT_FALSE(channel.postCommand("stale", 7));

    auto endpoint = WindowEndpoint::create("stale", dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    RecordingHandler recording;
    auto thread = WindowThread::start(std::move(*endpoint), recording.handler());
    ASSERT_TRUE(thread.ok());
    EXPECT_EQ(channel.sendCopyData("stale", { 9 }), 1001u);
}

// While the first endpoint lives, create fails with EADDRINUSE for the title in any case. Once its
// scope ends, the socket and its ".lock" file are gone and sends get nullopt.
TEST(WindowChannel, LiveEndpointIsNeverTakenOverAndLeavesNoFilesBehind)
{
    test::TempDir dir;
    UnixWindowChannel channel(dir.path());
    {
        auto first = WindowEndpoint::create("owner", dir.path());
        ASSERT_TRUE(first.ok()) << first.error().text();
        RecordingHandler recording;
        auto thread = WindowThread::start(std::move(*first), recording.handler());
        ASSERT_TRUE(thread.ok());

        for (const char* title : { "owner", "OWNER", "Owner" }) {
            auto second = WindowEndpoint::create(title, dir.path());
            ASSERT_FALSE(second.ok()) << title;
            EXPECT_EQ(second.error().code, EADDRINUSE) << second.error().text();
        }
        EXPECT_EQ(channel.sendCopyData("owner", { 1, 2 }), 1002u);
        EXPECT_EQ(recording.count(), 1u);
    }
    EXPECT_FALSE(fileExists(windowSocketPath(dir.path(), "owner")));
    EXPECT_FALSE(fileExists(windowSocketPath(dir.path(), "owner") + ".lock"));
    EXPECT_EQ(channel.sendCopyData("owner", { 1 }), std::nullopt);

    // A moved endpoint keeps the title until its last owner goes.
    auto again = WindowEndpoint::create("owner", dir.path());
    // The title stays held after the move, because create still fails. The post still succeeds:
    // the moved-to endpoint keeps listening and queues it.
    ASSERT_TRUE(again.ok()) << again.error().text();
    WindowEndpoint moved = std::move(*again);
    EXPECT_FALSE(WindowEndpoint::create("owner", dir.path()).ok());
    EXPECT_TRUE(channel.postCommand("owner", 1));
}

// Each malformed frame is sent on a raw socket, and serveOne must drop it without calling the
// handler or answering.
TEST(WindowEndpoint, MalformedRequestsAreDroppedAndTheWindowLivesOn)
{
    test::TempDir dir;
    auto endpoint = WindowEndpoint::create("robust", dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    RecordingHandler recording;
    // Builds a 16-byte header of four 32-bit fields in little-endian order: magic, kind, parameter
    // and length.
    auto header = [](std::uint32_t magic, std::uint32_t kind, std::uint32_t parameter, std::uint32_t length) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t v : { magic, kind, parameter, length })
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    };
    // Appends the given number of 0x41 bytes after the header.
    auto plus = [](std::vector<std::uint8_t> a, std::size_t extra) {
        a.resize(a.size() + extra, 0x41);
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "nothing at all", {} },
        { "half a header", { 0x56, 0x5A, 0x57, 0x4D, 1, 0, 0 } },
        { "wrong magic", plus(header(0x12345678, 1, 0, 4), 4) },
        { "unknown kind", plus(header(wp::RequestMagic, 3, 0, 4), 4) },
        { "kind zero", header(wp::RequestMagic, 0, 0, 0) },
        { "length over the bound", header(wp::RequestMagic, 1, 0, wp::MaxDataSize + 1) },
        { "length near 4 GiB", header(wp::RequestMagic, 1, 0, 0xFFFFFFF0u) },
        { "data cut short", plus(header(wp::RequestMagic, 1, 0, 10), 5) },
        { "a command carrying data", plus(header(wp::RequestMagic, 2, 5, 4), 4) },
    };
    for (const auto& c : cases) {
        // A fresh connection per case, so one dropped frame cannot affect the next.
        UniqueFd client = rawConnect(endpoint->socketPath());
        ASSERT_TRUE(client.valid()) << c.what;
        if (!c.bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            ASSERT_EQ(::send(client.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        }
        ::shutdown(client.get(), SHUT_WR);
        auto outcome = endpoint->serveOne(recording.handler());
        ASSERT_TRUE(outcome.ok()) << outcome.error().text();
        EXPECT_EQ(*outcome, ServeOutcome::Dropped) << c.what;
        std::uint8_t answer[8];
        // The end of the stream, or a reset when unread bytes were left behind.
        EXPECT_LE(::recv(client.get(), answer, sizeof answer, 0), 0) << c.what << ": no answer";
    }
    // None of the malformed frames reached the handler.
    EXPECT_EQ(recording.count(), 0u);

    // A sender that went away before its answer costs the window nothing.
    {
        // The client closes at the end of the block, after sending a full 3-byte copy-data but
        // before any answer is read.
        UniqueFd gone = rawConnect(endpoint->socketPath());
        auto frame = plus(header(wp::RequestMagic, 1, 0, 3), 3);
        ASSERT_EQ(::send(gone.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // The request is still served and handled, so the count becomes 1. With no connection pending,
    // a NoWait call then reports NothingWaiting.
    EXPECT_EQ(*endpoint->serveOne(recording.handler()), ServeOutcome::Served);
    EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::NothingWaiting);

    UnixWindowChannel channel(dir.path());
    std::optional<std::uint32_t> answer;
    // The sender blocks for its answer on its own thread while this thread serves; 4 bytes give
    // 1004.
    std::thread sender([&] { answer = channel.sendCopyData("robust", { 1, 2, 3, 4 }); });
    EXPECT_EQ(*endpoint->serveOne(recording.handler()), ServeOutcome::Served);
    sender.join();
    EXPECT_EQ(answer, 1004u);
    // The two handled messages are the gone sender's and this one.
    EXPECT_EQ(recording.count(), 2u);
}

// Posts wait in the endpoint's backlog before anyone serves it. The uppercase title reaches the
// same socket, and exactly two requests are queued.
TEST(WindowChannel, PostedCommandsAreOneWay)
{
    test::TempDir dir;
    auto endpoint = WindowEndpoint::create("tray", dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    UnixWindowChannel channel(dir.path());
    // Delivered while nobody serves the window yet: the sender does not wait for it.
    EXPECT_TRUE(channel.postCommand("tray", 1175));
    EXPECT_TRUE(channel.postCommand("TRAY", 1176));

    RecordingHandler recording;
    EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::Served);
    EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::Served);
    EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::NothingWaiting);
    ASSERT_EQ(recording.count(), 2u);
    EXPECT_EQ(recording.messages[0].kind, wp::Kind::Command);
    EXPECT_EQ(recording.messages[0].parameter, 1175u);
    EXPECT_TRUE(recording.messages[0].data.empty());
    EXPECT_EQ(recording.messages[1].parameter, 1176u);
    EXPECT_EQ(recording.messages[1].sender.pid, ::getpid());
}

// The service's title belongs to root: its endpoint lives in a folder of root's, no
// one else may make it, and a sender delivers nothing to an endpoint root does not hold.
TEST(WindowChannel, OnlyRootHoldsTheServicesWindow)
{
    // Taking the service's title under another user needs root.
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root: the service's window is root's";
    test::TempDir dir;
    // 0755 lets unprivileged users reach "run", which create makes along with its "service"
    // folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("run");

    // A user cannot take the title, in a fresh runtime folder or beside root's window.
    EXPECT_TRUE(test::runAsUnprivileged([&] { return !WindowEndpoint::create(ServiceWindowTitle, folder).ok(); }));
    {
        // As root, create makes "service" owned by root with mode 0755, so other users cannot put
        // files inside it.
        auto endpoint = WindowEndpoint::create(ServiceWindowTitle, folder);
        ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
        struct stat st;
        ASSERT_EQ(::stat((folder + "/service").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // Even with root's endpoint live, a user still cannot create one under the title.
        EXPECT_TRUE(test::runAsUnprivileged([&] { return !WindowEndpoint::create(ServiceWindowTitle, folder).ok(); }));
        // Every user may still send to it.
        EXPECT_TRUE(test::runAsUnprivileged([&] { return UnixWindowChannel(folder).postCommand(ServiceWindowTitle, 2); }));
        RecordingHandler recording;
        EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::Served);
    }

    // An endpoint of another user found in a folder of theirs in its place gets
    // nothing from a sender.
    ASSERT_EQ(::chown((folder + "/service").c_str(), 65534, 65534), 0);
    // The child writes one byte once it is listening, so the parent never tests before the
    // impostor's socket exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = ::fork();
    // The child drops its supplementary groups, then its gid, then its uid. setgid runs before
    // setuid because it would fail once the uid is no longer 0.
    if (impostor == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/service/qelavsrvw.window";
        // The copy includes the terminating zero.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // 0666 lets any user connect to the impostor's socket.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 || ::chmod(path.c_str(), 0666) != 0)
            ::_exit(4);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(5);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // ready[1] is closed in the parent, so an impostor that exits early gives end of file here,
    // and the assert fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the impostor could not listen";
    ::close(ready[0]);
    // The socket and its folder belong to 65534, not root, so the channel delivers nothing to it.
    EXPECT_EQ(UnixWindowChannel(folder).sendCopyData(ServiceWindowTitle, { 1, 2, 3 }), std::nullopt);
    EXPECT_FALSE(UnixWindowChannel(folder).postCommand(ServiceWindowTitle, 2));

    // Root's endpoint replaces that folder, and the impostor's socket goes with it.
    {
        // create as root replaces the folder that 65534 owned. lstat then confirms a real
        // directory of root's with mode 0755, not a link.
        auto endpoint = WindowEndpoint::create(ServiceWindowTitle, folder);
        ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
        struct stat st;
        ASSERT_EQ(::lstat((folder + "/service").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(UnixWindowChannel(folder).postCommand(ServiceWindowTitle, 2));
        RecordingHandler recording;
        EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::Served);
    }
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

// create makes the missing "run" folder with mode 01777, so an unprivileged sender can reach the
// socket inside it.
TEST(WindowChannel, TheReceiverSeesWhichUserSent)
{
    test::TempDir dir;
    // Open to the unprivileged sender like the runtime folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string folder = dir.file("run");
    auto endpoint = WindowEndpoint::create("qelavsrvw", folder);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // runAsUnprivileged sends from a separate process, which the pid check below relies on.
    ASSERT_TRUE(test::runAsUnprivileged([&] { return UnixWindowChannel(folder).postCommand("qelavsrvw", 2); }));
    RecordingHandler recording;
    EXPECT_EQ(*endpoint->serveOne(recording.handler(), WaitMode::NoWait), ServeOutcome::Served);
    ASSERT_EQ(recording.count(), 1u);
    const WindowPeer& sender = recording.messages[0].sender;
    EXPECT_NE(sender.pid, ::getpid());
    // As root, the sender switched to a user and group other than 0. Otherwise it keeps this
    // test's uid.
    if (test::runningAsRoot()) {
        EXPECT_NE(sender.uid, 0u);
        EXPECT_NE(sender.gid, 0u);
    } else {
        EXPECT_EQ(sender.uid, ::getuid());
    }
}

// The endpoint is created but never served, so the request is accepted into the backlog and never
// answered.
TEST(WindowChannel, AReceiverThatNeverAnswersDoesNotHoldTheSender)
{
    test::TempDir dir;
    auto endpoint = WindowEndpoint::create("hung", dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    // The endpoint never serves: the request waits in its backlog. The bound is made
    // short here; the outcome does not depend on it.
    UnixWindowChannel channel(dir.path(), WindowChannelTimeouts { std::chrono::milliseconds(10'000), std::chrono::milliseconds(1) });
    // The channel waits only as long as its short second bound, then gives nullopt.
    // SendServiceCommand turns that into 0.
    EXPECT_EQ(channel.sendCopyData("hung", { 1 }), std::nullopt);
    EXPECT_EQ(SendServiceCommand(channel, service_command::GuardOn), 0u);
}

} // namespace vz::platform

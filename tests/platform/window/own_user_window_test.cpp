// A user's own windows: who may send to them, and which endpoints a sender trusts.
#include "platform/window/own_user_senders.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_endpoint.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/support/unprivileged_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vz::platform {

namespace {

namespace wp = window_protocol;

// A folder open to every user like the runtime folder.
std::string sharedFolder(const test::TempDir& dir)
{
    // 0755 lets other users pass through the temporary folder to reach the shared one.
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.mkdir("run");
    // 01777 lets every user create sockets in the folder, while the sticky bit keeps one user from
    // removing another's files.
    EXPECT_EQ(::chmod(folder.c_str(), 01777), 0);
    return folder;
}

} // namespace

// fromOwnUserOrRoot runs the wrapped handler only when the sender's uid equals this process's
// effective uid or is 0. Any other sender goes to the refusal callback and is answered 0.
TEST(OwnUserWindow, OnlyItsOwnUserAndRootMaySend)
{
    const std::uint32_t me = ::geteuid();
    struct Case {
        std::uint32_t uid;
        bool taken;
    };
    // me + 1 is accepted only if it wraps to 0, when me is 0xFFFFFFFF. 65534 is accepted only if
    // the test itself runs as 65534.
    const Case cases[] = { { me, true }, { 0, true }, { me + 1, me + 1 == 0 }, { 65534, me == 65534 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        int handled = 0;
        std::optional<std::uint32_t> refusedUid;
        // The comma expression counts the call and then answers 7, which tells an accepted message
        // apart from the 0 of a refusal.
        WindowHandler handler = fromOwnUserOrRoot([&](const WindowMessage&) { return ++handled, 7u; },
            [&](const WindowMessage& m) { refusedUid = m.sender.uid; });
        WindowMessage message;
        message.kind = wp::Kind::Command;
        message.parameter = 6019;
        message.sender.uid = c.uid;
        EXPECT_EQ(isOwnUserOrRoot(message.sender), c.taken);
        EXPECT_EQ(handler(message), c.taken ? 7u : 0u);
        EXPECT_EQ(handled, c.taken ? 1 : 0);
        // refusedUid is set only by the refusal callback, so it must stay empty for accepted
        // senders.
        EXPECT_EQ(refusedUid, c.taken ? std::nullopt : std::optional<std::uint32_t>(c.uid));
    }
}

// nobody's data and commands never reach root's window; root's own do.
TEST(OwnUserWindow, AnotherUsersMessagesAreRefusedOverTheSocket)
{
    // Switching to another user to send needs root.
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root: another user sends to root's window";
    test::TempDir dir;
    const std::string folder = sharedFolder(dir);
    auto endpoint = WindowEndpoint::create("vodazedad-window-0000abcd", folder);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();

    std::vector<WindowMessage> handled;
    std::vector<WindowMessage> refused;
    WindowHandler handler = fromOwnUserOrRoot(
        [&](const WindowMessage& m) {
            handled.push_back(m);
            return 1u;
        },
        [&](const WindowMessage& m) { refused.push_back(m); });

    // nobody waits for the answer to its data, so it sends from a thread of its own.
    bool nobodyRefused = false;
    // sendCopyData blocks until serveOne answers, and serveOne runs on this thread, so the
    // unprivileged sender needs its own.
    std::thread nobody([&] {
        nobodyRefused = test::runAsUnprivileged([&] {
            UnixWindowChannel channel(folder);
            const std::string front = "front";
            auto answer = channel.sendCopyData("vodazedad-window-0000abcd", std::vector<std::uint8_t>(front.begin(), front.end()));
            // Both must hold: the copy-data is answered 0, meaning refused, and the posted command
            // is still sent.
            return answer == 0u && channel.postCommand("vodazedad-window-0000abcd", 6019);
        });
    });
    // One serveOne takes the copy-data and the other the posted command.
    for (int served = 0; served < 2; ++served)
        EXPECT_EQ(*endpoint->serveOne(handler), ServeOutcome::Served);
    nobody.join();
    EXPECT_TRUE(nobodyRefused) << "nobody's data was not answered 0, or its post was not sent";

    // postCommand does not wait for an answer, so root can post from this thread and serve it
    // afterwards.
    EXPECT_TRUE(UnixWindowChannel(folder).postCommand("vodazedad-window-0000abcd", 6019));
    EXPECT_EQ(*endpoint->serveOne(handler), ServeOutcome::Served);

    // Only root's command reached the handler; the two messages from nobody went to the refusal
    // callback.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].sender.uid, 0u);
    EXPECT_EQ(handled[0].parameter, 6019u);
    ASSERT_EQ(refused.size(), 2u);
    for (const auto& m : refused)
        EXPECT_NE(m.sender.uid, 0u);
    // Refusals arrive in sending order: the copy-data first, then the command.
    EXPECT_EQ(refused[0].kind, wp::Kind::CopyData);
    EXPECT_EQ(refused[1].kind, wp::Kind::Command);
    EXPECT_EQ(refused[1].parameter, 6019u);
}

// A channel for this user's windows treats an endpoint another user holds under the
// title as no window: nothing is sent to it. Any channel still reaches it.
TEST(OwnUserWindow, AThisUserChannelReachesNoOtherUsersEndpoint)
{
    // Making an endpoint as another user needs root.
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root: another user holds an endpoint";
    test::TempDir dir;
    const std::string folder = sharedFolder(dir);
    auto mine = WindowEndpoint::create("vodazedad-window-00000001", folder);
    ASSERT_TRUE(mine.ok()) << mine.error().text();
    // Runs an endpoint as an unprivileged user under a second title in the same shared folder.
    test::UnprivilegedWindow theirs(folder, "vodazedad-window-00000002");
    ASSERT_TRUE(theirs.listening());

    // EndpointOwner::ThisUser limits the channel to endpoints this user holds.
    UnixWindowChannel own(folder, {}, EndpointOwner::ThisUser);
    EXPECT_EQ(own.sendCopyData("vodazedad-window-00000002", {}), std::nullopt);
    EXPECT_FALSE(own.postCommand("vodazedad-window-00000002", 6019));
    // The default channel reaches the other user's endpoint, which answers 1.
    EXPECT_EQ(UnixWindowChannel(folder).sendCopyData("vodazedad-window-00000002", {}), 1u);
    // stop() must report exactly one received message, the copy-data from the default channel; the
    // refused sends never arrived.
    EXPECT_EQ(theirs.stop(), 1) << "only the channel for anyone's windows reached it";

    // The restricted channel still reaches this user's own endpoint. NoWait is enough because the
    // post is already waiting.
    EXPECT_TRUE(own.postCommand("vodazedad-window-00000001", 6019));
    EXPECT_EQ(*mine->serveOne([](const WindowMessage&) { return 0u; }, WaitMode::NoWait), ServeOutcome::Served);
}

} // namespace vz::platform

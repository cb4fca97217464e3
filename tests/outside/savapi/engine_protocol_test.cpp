/*
 * Checks the framed engine protocol, in which each message is encoded as a header of HeaderBytes
 * followed by its payload. The decode functions take only the payload and return an empty optional
 * when they refuse it. decodeHeader accepts a header only when its message type belongs to the
 * sending side, its reserved field is zero and its length fits that type's bound. The socket test
 * sends frames over an AF_UNIX pair with sendFrame and reads them with receiveFrame. It checks
 * that a frame is Done only when it brings exactly the descriptor its type needs, and that no
 * received descriptor stays open.
 */
#include "outside/savapi/engine_protocol.h"
#include "outside/savapi/engine_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::savapi::protocol {
namespace {

// Cuts the header off an encoded frame so the frame can be fed to the decode functions, which read
// payloads only.
std::string payloadOf(const std::string& frame)
{
    return frame.substr(HeaderBytes);
}

// Builds a header by hand in little-endian order: a two-byte type, a two-byte field that must be
// zero, and a four-byte payload length. For example, header(1, 0, 8) gives the bytes 01 00 00 00
// 08 00 00 00.
std::string header(std::uint16_t type, std::uint16_t zero, std::uint32_t length)
{
    std::string h(HeaderBytes, '\0');
    h[0] = static_cast<char>(type & 0xFF);
    h[1] = static_cast<char>(type >> 8);
    h[2] = static_cast<char>(zero & 0xFF);
    h[3] = static_cast<char>(zero >> 8);
    for (int i = 0; i < 4; ++i)
        h[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

// Sets fields that sameDefinitionsAndLimits compares as well as fields it only carries.
// maxFileSize is set above 32 bits, so a narrowed encoding would not survive the round trip.
EngineIdentity sampleIdentity()
{
    EngineIdentity id;
    id.year = 2026;
    id.month = 12;
    id.day = 11;
    id.version[0] = 1;
    id.version[3] = 7;
    id.declaredSignatures = 3;
    id.definitionsSize = 747;
    id.contentCrc = 0xA1B2C3D4;
    id.maxFileSize = 1ull << 40;
    id.maxScanSize = 5;
    id.maxRecursion = 17;
    id.maxFiles = 10000;
    id.loadedSignatures = 3;
    id.engineVersion[0] = 1;
    id.moduleVersion[3] = 1;
    return id;
}

TEST(EngineProtocol, EveryMessageComesBackAsItWasSent)
{
    // Each message is encoded, stripped of its header and decoded again; an empty optional means
    // the payload was refused.
    const auto hello = decodeHello(payloadOf(encode(Hello { 9 })));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, 9u);

    const auto answer = decodeHelloAnswer(payloadOf(encode(HelloAnswer { Version, sampleIdentity() })));
    ASSERT_TRUE(answer);
    // loadedSignatures and moduleVersion are checked one by one because sameDefinitionsAndLimits
    // leaves them out, as the next test shows.
    EXPECT_TRUE(answer->identity.sameDefinitionsAndLimits(sampleIdentity()));
    EXPECT_EQ(answer->identity.loadedSignatures, 3u);
    EXPECT_EQ(answer->identity.moduleVersion[3], 1);

    const auto test = decodeTest(payloadOf(encode(TestRequest { 0x8009, "/home/a/b c.zip" })));
    ASSERT_TRUE(test);
    EXPECT_EQ(test->options, 0x8009);
    EXPECT_EQ(test->name, "/home/a/b c.zip");

    const auto repair = decodeRepair(payloadOf(encode(RepairRequest { "Vz-Test.AppendedBlock" })));
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->virusName, "Vz-Test.AppendedBlock");

    // The fields are, in order, flags, repairable, errorCode, errorDetail, warningCode and
    // virusName, as the assertions below read them back.
    const auto result = decodeResult(payloadOf(encode(TestResult { 1, 1, 23, 13, 0x10000, "Vz-Test.StandardFile" })));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->flags, 1);
    EXPECT_EQ(result->repairable, 1);
    EXPECT_EQ(result->errorCode, 23);
    EXPECT_EQ(result->errorDetail, 13);
    EXPECT_EQ(result->warningCode, 0x10000u);
    EXPECT_EQ(result->virusName, "Vz-Test.StandardFile");
}

TEST(EngineProtocol, SameIdentityMeansSameDefinitionsAndLimits)
{
    const EngineIdentity base = sampleIdentity();
    EngineIdentity shown = base;
    shown.loadedSignatures = 99;
    shown.moduleVersion[0] = 9;
    // Changing only the fields that are carried for display must keep the two identities equal.
    EXPECT_TRUE(base.sameDefinitionsAndLimits(shown)) << "what the record only shows is not compared";
    // Each entry changes one compared field of a fresh copy of base, and every such change must
    // make the identities differ.
    const std::pair<const char*, void (*)(EngineIdentity&)> changes[] = {
        { "day", [](EngineIdentity& i) { i.day = 12; } },
        { "version", [](EngineIdentity& i) { i.version[2] = 1; } },
        { "signatures", [](EngineIdentity& i) { ++i.declaredSignatures; } },
        { "size", [](EngineIdentity& i) { ++i.definitionsSize; } },
        { "content", [](EngineIdentity& i) { i.contentCrc ^= 1; } },
        { "file size limit", [](EngineIdentity& i) { i.maxFileSize = 4096; } },
        { "scan size limit", [](EngineIdentity& i) { i.maxScanSize = 0; } },
        { "recursion", [](EngineIdentity& i) { i.maxRecursion = 3; } },
        { "files", [](EngineIdentity& i) { i.maxFiles = 1; } },
    };
    for (const auto& [what, change] : changes) {
        EngineIdentity other = base;
        change(other);
        EXPECT_FALSE(base.sameDefinitionsAndLimits(other)) << what;
    }
}

TEST(EngineProtocol, HeadersOfTheWrongSideTypeOrLengthAreRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        Sender from;
        bool accepted;
    };
    // Types 1 to 9 exist and each belongs to one side, so type 0 and anything above 9 are refused.
    // A hello payload must be exactly 8 bytes, and types 6 and 9 carry no payload. A test payload
    // may be at most 4 + MostPathBytes, and a names chunk at most MostNamesChunkBytes. The header
    // itself must be exactly HeaderBytes long.
    const Case cases[] = {
        { "hello from a client", header(1, 0, 8), Sender::Client, true },
        { "hello from the server", header(1, 0, 8), Sender::Server, false },
        { "result from a client", header(5, 0, 14), Sender::Client, false },
        { "result from the server", header(5, 0, 14), Sender::Server, true },
        { "type 0", header(0, 0, 0), Sender::Client, false },
        { "takeover from a client", header(9, 0, 0), Sender::Client, true },
        { "takeover from the server", header(9, 0, 0), Sender::Server, false },
        { "takeover with a payload", header(9, 0, 1), Sender::Client, false },
        { "type past the last", header(10, 0, 0), Sender::Client, false },
        { "type 0xFFFF", header(0xFFFF, 0, 0), Sender::Server, false },
        { "zero field set", header(1, 1, 8), Sender::Client, false },
        { "hello too long", header(1, 0, 9), Sender::Client, false },
        { "test at its bound", header(3, 0, 4 + MostPathBytes), Sender::Client, true },
        { "test past its bound", header(3, 0, 5 + MostPathBytes), Sender::Client, false },
        { "repair past its bound", header(4, 0, 3 + MostVirusNameBytes), Sender::Client, false },
        { "names with a payload", header(6, 0, 1), Sender::Client, false },
        { "names chunk at its bound", header(7, 0, MostNamesChunkBytes), Sender::Server, true },
        { "names chunk past its bound", header(7, 0, MostNamesChunkBytes + 1), Sender::Server, false },
        { "length 4 GiB", header(5, 0, 0xFFFFFFFF), Sender::Server, false },
        { "short header", header(1, 0, 8).substr(0, 7), Sender::Client, false },
        { "long header", header(1, 0, 8) + "x", Sender::Client, false },
    };
    // Only acceptance is compared here, not the decoded fields.
    for (const Case& c : cases)
        EXPECT_EQ(decodeHeader(c.bytes, c.from).has_value(), c.accepted) << c.what;
}

TEST(EngineProtocol, GarbledPayloadsDecodeToNothing)
{
    // Each payload is built by encoding a valid message, so each case below differs from a good
    // payload by one change.
    const std::string hello = payloadOf(encode(Hello {}));
    const std::string answer = payloadOf(encode(HelloAnswer { Version, sampleIdentity() }));
    const std::string test = payloadOf(encode(TestRequest { 8, "/tmp/f" }));
    const std::string repair = payloadOf(encode(RepairRequest { "Vz-Test.AppendedBlock" }));
    const std::string result = payloadOf(encode(TestResult { 1, 0, 0, 0, 0, "Vz-Test.StandardFile" }));
    std::string badMagic = hello;
    badMagic[0] ^= 0x20;
    std::string nameTooLong = test;
    // A test payload is a two-byte options field, a two-byte name length and then the name, so
    // byte 2 holds the low byte of the length. The name "/tmp/f" starts at byte 4.
    nameTooLong[2] = 7; // claims 7 bytes of name, 6 follow
    std::string nameWithZero = test;
    // Byte 6 is the third character of the name.
    nameWithZero[6] = '\0';
    std::string hugeName = test;
    hugeName[2] = '\xFF';
    hugeName[3] = '\xFF';
    // Two zero bytes with nothing after them.
    std::string emptyRepair = header(0, 0, 0).substr(0, 2);
    std::string resultNameTooLong = result;
    // Byte 12 of the result payload is set to 64, which the case below names a name length over
    // its bound.
    resultNameTooLong[12] = 64;

    struct Case {
        const char* what;
        bool decoded;
    };
    const Case cases[] = {
        { "hello without its magic", decodeHello(badMagic).has_value() },
        { "hello cut short", decodeHello(hello.substr(0, 7)).has_value() },
        { "hello with a byte more", decodeHello(hello + "x").has_value() },
        { "empty hello", decodeHello("").has_value() },
        { "answer cut short", decodeHelloAnswer(answer.substr(0, answer.size() - 1)).has_value() },
        { "answer with a byte more", decodeHelloAnswer(answer + "x").has_value() },
        { "test whose name runs past the end", decodeTest(nameTooLong).has_value() },
        { "test with a byte after the name", decodeTest(test + "x").has_value() },
        { "test whose name holds a zero", decodeTest(nameWithZero).has_value() },
        { "test claiming 65535 bytes of name", decodeTest(hugeName).has_value() },
        { "test without a length", decodeTest(test.substr(0, 3)).has_value() },
        { "repair without a name", decodeRepair(emptyRepair).has_value() },
        { "repair cut short", decodeRepair(repair.substr(0, repair.size() - 1)).has_value() },
        { "result cut short", decodeResult(result.substr(0, 13)).has_value() },
        { "result whose name is over its bound", decodeResult(resultNameTooLong).has_value() },
        { "result with a byte more", decodeResult(result + "x").has_value() },
    };
    // Every case must be refused: too short, too long, a wrong magic, a name length that disagrees
    // with what follows, or a zero inside a name.
    for (const Case& c : cases)
        EXPECT_FALSE(c.decoded) << c.what;
}

// Frames over a socket pair: a frame against the rules is refused as malformed, and
// no descriptor it brought stays open in the receiver.
TEST(EngineProtocol, FramesOverASocketCarryExactlyTheirDescriptor)
{
    struct Case {
        const char* what;
        std::string frame;
        int descriptors; // sent with the header
        Transfer expected;
    };
    const Case cases[] = {
        { "test with its file", encode(TestRequest { 8, "/tmp/f" }), 1, Transfer::Done },
        { "test without a file", encode(TestRequest { 8, "/tmp/f" }), 0, Transfer::Malformed },
        { "test with two files", encode(TestRequest { 8, "/tmp/f" }), 2, Transfer::Malformed },
        { "hello with a file", encode(Hello {}), 1, Transfer::Malformed },
        { "a server's frame", encode(TestResult {}), 0, Transfer::Malformed },
        { "a header longer than what follows", header(1, 0, 8) + "VZEN", 0, Transfer::Malformed },
        { "nothing at all", "", 0, Transfer::Closed },
    };
    for (const Case& c : cases) {
        int pair[2];
        // SOCK_CLOEXEC keeps the test's sockets out of any child process, and a new pair is used
        // for each case so no bytes carry over between cases.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        platform::UniqueFd client(pair[0]), server(pair[1]);
        // limitTransfers is applied to the receiving end before it reads, and the setup must
        // succeed.
        ASSERT_TRUE(limitTransfers(server.get(), 5));
        const platform::UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (c.descriptors == 2) {
            // Two descriptors in one message: sent by hand, as no sender of ours would.
            alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] {};
            // SCM_RIGHTS carries the same descriptor twice. CMSG_SPACE sizes the buffer for two
            // ints, and alignas gives it the alignment that cmsghdr needs.
            iovec io { const_cast<char*>(c.frame.data()), c.frame.size() };
            msghdr message {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* cm = CMSG_FIRSTHDR(&message);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(2 * sizeof(int));
            const int fds[2] = { file.get(), file.get() };
            std::memcpy(CMSG_DATA(cm), fds, sizeof fds);
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. The
            // whole frame must go out in one call.
            ASSERT_EQ(::sendmsg(client.get(), &message, MSG_NOSIGNAL), static_cast<ssize_t>(c.frame.size())) << c.what;
        } else {
            // Passing -1 sends the frame with no descriptor attached.
            ASSERT_EQ(sendFrame(client.get(), c.frame, c.descriptors ? file.get() : -1), Transfer::Done) << c.what;
        }
        // Closing the client means the receiver sees end of stream after the frame, which gives
        // Closed when nothing was sent.
        client.reset();
        // The lowest free descriptor before and after shows whether one leaked.
        const int before = ::dup(0);
        ::close(before);
        {
            // frame is declared inside this block so that the descriptor it holds is closed before
            // the after count.
            Frame frame;
            EXPECT_EQ(receiveFrame(server.get(), Sender::Client, frame), c.expected) << c.what;
            if (c.expected == Transfer::Done) {
                EXPECT_TRUE(frame.descriptor.valid()) << c.what;
            }
        }
        const int after = ::dup(0);
        ::close(after);
        // A descriptor received for a refused frame and left open would take the lowest free slot,
        // and after would then differ from before.
        EXPECT_EQ(after, before) << c.what << ": no received descriptor stays open";
    }
}

} // namespace
} // namespace vz::savapi::protocol

/*
 * Tests the byte record sent to the service. It is a 12-byte head of three little-endian 32-bit
 * words (payload length, command code, zero), then the payload, then a final zero byte. The tests
 * show decoding refuses any record whose total size differs from length plus 13. Sending goes
 * through a window channel to the service window's title, and the guard's status is packed into
 * the 32-bit answer. RecordingChannel stands in for that channel: it answers only titles in its
 * table and records every send it accepts.
 */
#include "common/service_command.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vz {

namespace {

// A window channel that records what was sent and answers from a table of windows.
class RecordingChannel final : public WindowChannel {
public:
    // An unknown title returns nullopt and records nothing, so an empty sent list means no window
    // was reached. A known title records the title and bytes and returns the stored answer.
    std::optional<std::uint32_t> sendCopyData(std::string_view title, const std::vector<std::uint8_t>& data) override
    {
        auto window = answers.find(std::string(title));
        if (window == answers.end())
            return std::nullopt;
        sent.push_back({ std::string(title), data });
        return window->second;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return false; }

    std::map<std::string, std::uint32_t> answers;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
};

} // namespace

TEST(ServiceCommandRecord, EncodesTheLayoutByteByByte)
{
    ServiceCommand c { service_command::ScanFolder, "/home/u" };
    // The expected head shows ScanFolder's code is 3 and the payload length is 7 for "/home/u".
    std::vector<std::uint8_t> expected = {
        7, 0, 0, 0,           // payload length
        3, 0, 0, 0,           // command code
        0, 0, 0, 0,           // zero
        '/', 'h', 'o', 'm', 'e', '/', 'u',
        0,                    // final zero byte
    };
    EXPECT_EQ(c.encode(), expected);

    // A payload of 0x0105 (261) bytes gives 274 bytes in all. The length word is written as 05 01
    // 00 00 and the code as 04 03 02 01, lowest byte first.
    ServiceCommand big { 0x01020304u, std::string(0x0105, 'x') };
    auto bytes = big.encode();
    ASSERT_EQ(bytes.size(), 0x0105u + 13);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8)),
        (std::vector<std::uint8_t> { 0x05, 0x01, 0, 0, 0x04, 0x03, 0x02, 0x01 }));
    EXPECT_EQ(bytes.back(), 0);
}

TEST(ServiceCommandRecord, EveryPayloadSizeGivesNPlus13BytesAndDecodesBack)
{
    // The empty payload and the one with an embedded zero byte show the payload length comes from
    // the head, not from a terminator. The 9 passed to the string keeps that zero byte.
    for (std::string payload : { std::string(), std::string("a"), std::string("C:\\x y"), std::string(4096, 'z'),
             std::string("with\0zero", 9) }) {
        // 0xFFFFFFFF covers the top of the code range.
        for (std::uint32_t code : { service_command::GuardOn, service_command::ScanMail, 0xFFFFFFFFu }) {
            ServiceCommand c { code, payload };
            auto bytes = c.encode();
            ASSERT_EQ(bytes.size(), payload.size() + 13);
            auto back = ServiceCommand::decode(bytes.data(), bytes.size());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->code, code);
            EXPECT_EQ(back->payload, payload);
        }
    }
}

TEST(ServiceCommandRecord, DecodeRejectsRecordsWhoseSizeDoesNotMatch)
{
    // Three payload bytes give a 16-byte record, and each case below changes it by at least one
    // byte or one length digit.
    auto good = ServiceCommand { service_command::ScanFolder, "abc" }.encode();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "empty", {} },
        { "shorter than the head", { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "one byte missing", std::vector<std::uint8_t>(good.begin(), good.end() - 1) },
        { "one byte too many", [&] { auto b = good; b.push_back(0); return b; }() },
        { "length says more", [&] { auto b = good; b[0] = 4; return b; }() },
        { "length says less", [&] { auto b = good; b[0] = 2; return b; }() },
        { "length near 4 GiB", [&] { auto b = good; b[0] = b[1] = b[2] = b[3] = 0xFF; return b; }() },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ServiceCommand::decode(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
    // A null pointer is refused even with a size that would fit an empty payload.
    EXPECT_FALSE(ServiceCommand::decode(nullptr, 13).has_value());
}

TEST(ServiceCommandRecord, SendGoesToTheServiceWindowAndAnswersZeroWithoutOne)
{
    RecordingChannel channel;
    // Without a service window the send answers 0 and nothing is recorded.
    EXPECT_EQ(SendServiceCommand(channel, service_command::GuardOn), 0u);
    EXPECT_TRUE(channel.sent.empty());

    channel.answers[std::string(ServiceWindowTitle)] = 42;
    EXPECT_EQ(SendServiceCommand(channel, service_command::ScanFolder, "/srv"), 42u);
    ASSERT_EQ(channel.sent.size(), 1u);
    // The record goes to the window whose title is ServiceWindowTitle.
    EXPECT_EQ(channel.sent[0].first, "qelavsrvw");
    auto record = ServiceCommand::decode(channel.sent[0].second.data(), channel.sent[0].second.size());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->code, service_command::ScanFolder);
    EXPECT_EQ(record->payload, "/srv");
}

} // namespace vz

namespace vz {
namespace {

// The guard's state travels in the one 32-bit answer a service command has; "Active"
// only when every part of it holds.
TEST(GuardStatusWord, RoundTripsAndProtectsOnlyWhenEveryPartHolds)
{
    // Protecting needs all three flags true and a nonzero fileSystems count. Each case below
    // breaks exactly one of these four parts.
    struct Case {
        GuardStatusWord word;
        bool protecting;
    };
    const Case cases[] = {
        { { true, true, true, 3 }, true },
        { { false, true, true, 3 }, false },
        { { true, false, true, 3 }, false },
        { { true, true, false, 3 }, false },
        { { true, true, true, 0 }, false },
    };
    for (const auto& c : cases) {
        // Every case must survive an encode and decode unchanged.
        auto decoded = GuardStatusWord::decode(c.word.encode());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.word);
        EXPECT_EQ(decoded->protecting(), c.protecting);
    }
    // A count above 255 comes back as 255.
    EXPECT_EQ(GuardStatusWord::decode(GuardStatusWord { true, true, true, 1000 }.encode())->fileSystems, 255u);
    // An older service answers 0 to an unknown command: that is no state.
    EXPECT_FALSE(GuardStatusWord::decode(0));
    // The word 7 decodes to no state either.
    EXPECT_FALSE(GuardStatusWord::decode(7));

    RecordingChannel channel;
    EXPECT_FALSE(AskGuardStatus(channel)) << "no service window";
    channel.answers[std::string(ServiceWindowTitle)] = GuardStatusWord { true, true, true, 2 }.encode();
    // The answer planted for the service window is decoded as the guard's state.
    auto asked = AskGuardStatus(channel);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->protecting());
    // The last record sent carries the GuardStatus code.
    auto sent = ServiceCommand::decode(channel.sent.back().second.data(), channel.sent.back().second.size());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->code, service_command::GuardStatus);
}

} // namespace
} // namespace vz

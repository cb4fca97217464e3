/*
 * Checks the agent protocol's framing. Each message kind must survive encode and decode unchanged,
 * including texts exactly at their length bounds. FrameReader must rebuild frames from single
 * bytes and split frames that arrive back to back. Each malformed frame must leave the reader
 * broken and yield no message. The hand-built frames put the four marker bytes first, then the
 * type and the payload length as four little-endian bytes each, and then the payload.
 */
#include "service/session/agent_protocol.h"

#include <gtest/gtest.h>

namespace vz::service {
namespace {

namespace ap = agent_protocol;

TEST(AgentProtocol, EveryMessageComesBackAsItWasSent)
{
    // Some kinds appear twice with opposite flags or with texts exactly at their bounds, which
    // must still decode.
    const ap::Message messages[] = {
        ap::Hello {},
        ap::TrayCommand { ap::MenuGuard },
        ap::AlertAnswer { 7, AlertChoice::Delete },
        ap::LaunchResult { 3, 2 },
        ap::TrayState { true, false, true, false },
        ap::TrayState { false, true, false, true },
        ap::Alert { 9, AlertInputs { "/home/ann/dl", "x.exe", "Eicar-Test-Signature", true, 0 } },
        ap::AlertWithdrawn { 9 },
        ap::MessageBox { "The file could not be deleted !", "Vantrelo Vodazedad Guard", 3, 0 },
        ap::Launch { 4, "/opt/vodazedad/vodazedad", "-startschedule /home/ann; /srv/a b" },
        ap::TrayCommandAnswer { ap::MenuQuit, ap::CommandOutcome::Refused },
        ap::Detection { "/home/ann/dl/x.exe", "Eicar-Test-Signature", DetectionAction::Deleted },
        ap::Detection { std::string(ap::MaxPathText, 'p'), std::string(ap::MaxVirusText, 'v'), DetectionAction::LetThrough },
        ap::UpdateFailed { "The update location /srv/upd cannot be read" },
        ap::UpdateFailed { std::string(ap::MaxReasonText, 'r') },
    };
    for (const ap::Message& message : messages) {
        const std::vector<std::uint8_t> frame = ap::encode(message);
        // decode takes one whole frame and gives nothing if it does not form a message.
        const std::optional<ap::Message> back = ap::decode(frame.data(), frame.size());
        // The variant index names which message kind failed.
        ASSERT_TRUE(back) << message.index();
        EXPECT_EQ(*back, message) << message.index();
    }
}

TEST(AgentProtocol, FramesArriveInPiecesAndTogether)
{
    std::vector<std::uint8_t> stream;
    // Three frames are encoded back to back into one stream.
    for (const ap::Message& m : { ap::Message(ap::Hello {}), ap::Message(ap::TrayCommand { 40003 }), ap::Message(ap::AlertAnswer { 1, AlertChoice::Ignore }) }) {
        const auto frame = ap::encode(m);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ap::FrameReader reader;
    std::vector<ap::Message> got;
    for (std::uint8_t byte : stream) {
        // Every single byte must leave the reader Ok. The inner loop takes every message that
        // became ready after each byte.
        ASSERT_EQ(reader.feed(&byte, 1), ap::FrameReader::State::Ok);
        while (auto m = reader.next())
            got.push_back(*m);
    }
    // Three frames give three messages, in order.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], ap::Message(ap::TrayCommand { 40003 }));
}

// What a broken or hostile peer sends ends the conversation, never more.
TEST(AgentProtocol, WhatIsNoMessageBreaksTheReader)
{
    // Builds frames by hand so that payloads can break rules encode itself would follow.
    auto withPayload = [](std::uint32_t type, std::vector<std::uint8_t> payload) {
        std::vector<std::uint8_t> frame = { 0x56, 0x5A, 0x53, 0x41 };
        for (std::uint32_t v : { type, static_cast<std::uint32_t>(payload.size()) })
            for (int i = 0; i < 4; ++i)
                frame.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    };
    // Each case breaks exactly one rule: the marker, the length, the type, an enum value, a flag,
    // the payload's size, or a field's presence.
    std::vector<std::vector<std::uint8_t>> cases = {
        { 'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1' },           // no magic
        { 0x56, 0x5A, 0x53, 0x41, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F },            // far too long
        withPayload(99, { 0, 0, 0, 0 }),                                              // unknown type
        withPayload(3, { 1, 0, 0, 0, 9, 0, 0, 0 }),                                   // no such choice
        withPayload(1, { 1, 0, 0, 0, 0 }),                                            // a byte too many
        withPayload(102, { 1, 0, 0, 0, 0xFF, 0xFF, 0, 0 }),                          // a text longer than its frame
        withPayload(101, { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }),        // a flag that is no flag
        withPayload(101, { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0 }),        // "protecting" that is no flag
        withPayload(101, { 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }),                    // the first version's three flags
        withPayload(107, { 1, 0, 0, 0, '/', 1, 0, 0, 0, 'V', 4, 0, 0, 0 }),         // no such action
        withPayload(107, { 1, 0, 0, 0, '/', 1, 0, 0, 0, 'V' }),                     // the action missing
        withPayload(108, { 0, 0, 0, 0, 0 }),                                          // a byte after the reason
    };
    // Texts longer than their bound, though within the frame's.
    cases.push_back(ap::encode(ap::Detection { std::string(ap::MaxPathText + 1, 'p'), "V", DetectionAction::AccessDenied }));
    // These frames come from encode itself and still must not pass the reader, because the bound
    // is checked on reading.
    cases.push_back(ap::encode(ap::Detection { "/x", std::string(ap::MaxVirusText + 1, 'v'), DetectionAction::AccessDenied }));
    cases.push_back(ap::encode(ap::UpdateFailed { std::string(ap::MaxReasonText + 1, 'r') }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh reader for each case, so one case's broken state cannot decide the next.
        ap::FrameReader reader;
        // The whole frame is fed at once; feed's result is not checked here, only what next and
        // broken then report.
        reader.feed(cases[i].data(), cases[i].size());
        EXPECT_FALSE(reader.next()) << i;
        EXPECT_TRUE(reader.broken()) << i;
    }
}

} // namespace
} // namespace vz::service

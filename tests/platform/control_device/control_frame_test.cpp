/*
 * Checks the byte framing of the control channel. A request header round-trips as three
 * little-endian 32-bit words: code, input length, output length. A reply encodes as a 16-byte
 * header (status, information and the two buffer lengths) followed by the input bytes and then the
 * output bytes. A hello is a single 4-byte word.
 */
#include "platform/control_device/control_frame.h"

#include <gtest/gtest.h>

namespace vz::platform {

TEST(ControlFrame, RequestHeaderIsThreeLittleEndianWords)
{
    // 256 is written low byte first as 00 01 00 00, and 0x10203 as 03 02 01 00.
    auto bytes = encodeRequestHeader({ 0x83002007, 256, 0x10203 });
    std::array<std::uint8_t, 12> expected { 0x07, 0x20, 0x00, 0x83, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00 };
    EXPECT_EQ(bytes, expected);
    ControlRequestHeader back = decodeRequestHeader(bytes);
    EXPECT_EQ(back.code, 0x83002007u);
    EXPECT_EQ(back.inputLength, 256u);
    EXPECT_EQ(back.outputLength, 0x10203u);
}

TEST(ControlFrame, LengthsAreCheckedAgainstTheLimit)
{
    struct Case {
        std::uint32_t input, output;
        bool valid;
    };
    // The limit is inclusive: 65536 passes for either length, and 65537 in just one of them makes
    // the whole header invalid.
    const Case cases[] = {
        { 0, 0, true },
        { 65536, 65536, true },
        { 65537, 0, false },
        { 0, 65537, false },
        { 0xFFFFFFFF, 0xFFFFFFFF, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(validLengths({ 1, c.input, c.output }), c.valid) << c.input << "/" << c.output;
}

TEST(ControlFrame, ReplyCarriesStatusInformationAndBothBuffers)
{
    // The fifth field is empty and adds no bytes, so the 20 encoded bytes are the 16-byte header
    // plus 'a','b','c' and then 9.
    ControlReply reply { 0xC0000023, 0x01020304, { 'a', 'b', 'c' }, { 9 }, {} };
    auto bytes = encodeReply(reply);
    std::vector<std::uint8_t> expected {
        0x23, 0x00, 0x00, 0xC0, 0x04, 0x03, 0x02, 0x01, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 9
    };
    EXPECT_EQ(bytes, expected);
    // The header decoder takes exactly the first 16 bytes as a fixed-size span and reads the
    // lengths back as 3 and 1.
    ControlReplyHeader head = decodeReplyHeader(std::span<const std::uint8_t, 16>(bytes.data(), 16));
    EXPECT_EQ(head.status, 0xC0000023u);
    EXPECT_EQ(head.information, 0x01020304u);
    EXPECT_EQ(head.inputLength, 3u);
    EXPECT_EQ(head.outputLength, 1u);

    // A hello round-trips through its 4-byte form, stored little-endian like the header words.
    EXPECT_EQ(decodeHello(encodeHello(kHelloBusy)), kHelloBusy);
    std::array<std::uint8_t, 4> denied { 0x22, 0x00, 0x00, 0xC0 };
    EXPECT_EQ(encodeHello(kHelloAccessDenied), denied);
}

} // namespace vz::platform

/*
 * Checks the definitions container that serializeDefinitions writes and parseDefinitions reads
 * back. parseDefinitions returns owned copies of each section, while parseDefinitionsInPlace
 * returns views into the caller's buffer. A failed parse reports Incomplete when the bytes are a
 * prefix of a good file, as while it is still being written, and Corrupt for anything else wrong.
 * The file also checks how signatureNames reads detection names for each database type, and checks
 * crc32 against the standard check value.
 */
#include "outside/savapi/definitions_format.h"

#include <gtest/gtest.h>

namespace vz::savapi {
namespace {

// Builds one plain section and one repairable section with its repair method and markers, so the
// round trip covers the repair fields. Their signature counts of 2 and 1 give the total of 3
// checked below.
Definitions sample()
{
    Definitions d;
    d.year = 2026;
    d.month = 12;
    d.day = 11;
    d.version[0] = 1;
    d.version[3] = 7;
    DefinitionsSection plain;
    plain.name = "plain.ndb";
    plain.signatures = 2;
    plain.data = "A:0:*:4142\nB:0:*:4344\n";
    DefinitionsSection repairable;
    repairable.name = "family.hdb";
    repairable.repairable = true;
    repairable.signatures = 1;
    repairable.repairMethod = RepairMethod::StripAppendedBlock;
    repairable.beginMarker = "<<B>>";
    repairable.endMarker = "<<E>>";
    repairable.data = "d41d8cd98f00b204e9800998ecf8427e:0:Family.One\n";
    d.sections = { plain, repairable };
    return d;
}

TEST(DefinitionsFormat, ReadsBackWhatItWrites)
{
    const std::string bytes = serializeDefinitions(sample());
    const ParseResult parsed = parseDefinitions(bytes);
    ASSERT_EQ(parsed.status, ParseStatus::Ok) << parsed.problem;
    const Definitions& d = parsed.definitions;
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 11);
    EXPECT_EQ(d.version[3], 7);
    // signatures() is the sum of the section counts: 2 + 1 = 3.
    EXPECT_EQ(d.signatures(), 3u);
    ASSERT_EQ(d.sections.size(), 2u);
    EXPECT_EQ(d.sections[1].name, "family.hdb");
    EXPECT_TRUE(d.sections[1].repairable);
    EXPECT_EQ(d.sections[1].repairMethod, RepairMethod::StripAppendedBlock);
    EXPECT_EQ(d.sections[1].beginMarker, "<<B>>");
    EXPECT_EQ(d.sections[1].endMarker, "<<E>>");
    // sample() builds a new value on each call, so comparing against it checks the data against
    // what was written.
    EXPECT_EQ(d.sections[0].data, sample().sections[0].data);
}

TEST(DefinitionsFormat, ParsesInPlaceWithoutCopyingTheData)
{
    const std::string bytes = serializeDefinitions(sample());
    // The in-place result leaves each section's data field empty and gives its bytes as views in
    // sectionData, so bytes must outlive parsed.
    const InPlaceParseResult parsed = parseDefinitionsInPlace(bytes);
    ASSERT_EQ(parsed.status, ParseStatus::Ok) << parsed.problem;
    ASSERT_EQ(parsed.definitions.sections.size(), 2u);
    ASSERT_EQ(parsed.sectionData.size(), 2u);
    EXPECT_EQ(parsed.sectionData[0], "A:0:*:4142\nB:0:*:4344\n");
    EXPECT_EQ(parsed.sectionData[1], "d41d8cd98f00b204e9800998ecf8427e:0:Family.One\n");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(parsed.definitions.sections[i].data.empty());
        // Both ends of each view lie within bytes, which shows that the data points into the input
        // rather than into a copy.
        EXPECT_GE(parsed.sectionData[i].data(), bytes.data());
        EXPECT_LE(parsed.sectionData[i].data() + parsed.sectionData[i].size(), bytes.data() + bytes.size());
    }
    EXPECT_EQ(parsed.definitions.sections[1].endMarker, "<<E>>");
    std::string spoilt = bytes;
    // Flipping one bit of the last byte keeps the length, but the in-place parse must still report
    // Corrupt.
    spoilt.back() ^= 1;
    EXPECT_EQ(parseDefinitionsInPlace(spoilt).status, ParseStatus::Corrupt);
}

TEST(DefinitionsFormat, TellsAFileBeingWrittenFromACorruptOne)
{
    const std::string good = serializeDefinitions(sample());
    // A name that leaves the folder and a .cbc name both serialize without complaint; only the
    // parser refuses them.
    Definitions badName = sample();
    badName.sections[0].name = "../escape.ndb";
    Definitions bytecode = sample();
    bytecode.sections[0].name = "code.cbc";
    struct Case {
        const char* what;
        std::string bytes;
        ParseStatus expected;
    };
    // A prefix of a good file at any length, including zero, is Incomplete, while input that is
    // longer than its declared size is Corrupt.
    const Case cases[] = {
        { "empty", "", ParseStatus::Incomplete },
        { "part of the header", good.substr(0, 30), ParseStatus::Incomplete },
        { "part of the sections", good.substr(0, good.size() - 1), ParseStatus::Incomplete },
        { "not ours", "ABCDEFGHIJ", ParseStatus::Corrupt },
        { "longer than declared", good + "x", ParseStatus::Corrupt },
        { "a flipped bit in a section", [&] { auto b = good; b[70] ^= 1; return b; }(), ParseStatus::Corrupt },
        { "a flipped bit in the header", [&] { auto b = good; b[19] ^= 1; return b; }(), ParseStatus::Corrupt },
        { "a name leaving the folder", serializeDefinitions(badName), ParseStatus::Corrupt },
        { "a bytecode database", serializeDefinitions(bytecode), ParseStatus::Corrupt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefinitions(c.bytes).status, c.expected) << c.what;
}

TEST(DefinitionsFormat, NamesTheDetectionsOfEachDatabaseType)
{
    // For .ndb the name comes before the first colon, and CR endings, blank lines and lines
    // starting with '#' are skipped. For .ldb the name comes before the first ';', and for .hdb it
    // is the third colon-separated field.
    EXPECT_EQ(signatureNames("a.ndb", "One:0:*:41\r\n\n# note\nTwo:1:EOF-4:42\n"), (std::vector<std::string> { "One", "Two" }));
    EXPECT_EQ(signatureNames("a.ldb", "Logic.One;Engine:51-255,Target:0;0;41\n"), (std::vector<std::string> { "Logic.One" }));
    EXPECT_EQ(signatureNames("a.hdb", "d41d8cd98f00b204e9800998ecf8427e:0:Hash.One\nffff:12:Hash.Two:73\n"), (std::vector<std::string> { "Hash.One", "Hash.Two" }));
}

TEST(DefinitionsFormat, ChecksumIsTheStandardCrc32)
{
    // 0xCBF43926 is the published CRC-32 check value for "123456789", and the CRC of empty input
    // is 0.
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
}

} // namespace
} // namespace vz::savapi

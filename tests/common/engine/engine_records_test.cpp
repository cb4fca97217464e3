/*
 * Pins the byte layout of the engine's fixed-size exchange records and checks the helpers that
 * fill and read them. checkFields sets one field at a time through a lambda and compares the whole
 * record byte by byte, so a field that moved, widened or spilled into a neighbour fails at the
 * exact byte concerned. The other tests build records with makeFileTestRecord and
 * makeMemoryTestRecord, decode an info record from raw bytes and read the virus name. The last
 * test parses the header of the built definitions file, then truncated or altered copies of it.
 */
#include "common/engine/engine_records.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace vz::engine {
namespace {

template<typename Record>
const unsigned char* bytesOf(const Record& record)
{
    // Views the record's storage as raw bytes, so checkFields compares the layout in memory rather
    // than field values.
    return reinterpret_cast<const unsigned char*>(&record);
}

// A field set through its name must land at its offset, little-endian.
template<typename Record>
struct FieldCase {
    const char* name;
    std::size_t offset;
    // Field width in bytes: 2, 4 or 8 in the cases here.
    int width;
    // Stores the value into the field under test, cast down to that field's own width.
    std::function<void(Record&, std::uint64_t)> set;
};

template<typename Record>
void checkFields(const std::vector<FieldCase<Record>>& cases, std::size_t size)
{
    for (const auto& c : cases) {
        Record record {};
        // Keeps the low width bytes of 0x0807060504030201, so each field byte holds its position
        // within the field plus one: for width 2 the value is 0x0201, stored little-endian as 01
        // 02 at offset and offset+1.
        const std::uint64_t value = 0x0807060504030201ull & (c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1);
        c.set(record, value);
        const unsigned char* bytes = bytesOf(record);
        for (std::size_t i = 0; i < size; ++i) {
            // Every byte outside the field must stay zero from the value-initialised record, which
            // catches a setter that writes past its field.
            const bool inField = i >= c.offset && i < c.offset + static_cast<std::size_t>(c.width);
            const unsigned expected = inField ? static_cast<unsigned>(i - c.offset + 1) : 0u;
            ASSERT_EQ(bytes[i], expected) << c.name << " at byte " << i;
        }
    }
}

TEST(EngineRecords, FileTestRecordKeepsItsLayout)
{
    // Checked with ASSERT first, so a wrong total size stops the test before any offsets are
    // compared.
    ASSERT_EQ(sizeof(FileTestRecord), 598u);
    using R = FileTestRecord;
    checkFields<R>({
        { "options", 520, 2, [](R& r, std::uint64_t v) { r.options = static_cast<std::uint16_t>(v); } },
        { "result flags", 522, 2, [](R& r, std::uint64_t v) { r.resultFlags = static_cast<std::uint16_t>(v); } },
        { "virus name given", 524, 2, [](R& r, std::uint64_t v) { r.hasVirusName = static_cast<std::uint16_t>(v); } },
        { "repairable", 560, 2, [](R& r, std::uint64_t v) { r.repairable = static_cast<std::uint16_t>(v); } },
        { "error code", 562, 2, [](R& r, std::uint64_t v) { r.errorCode = static_cast<std::uint16_t>(v); } },
        { "error detail", 564, 2, [](R& r, std::uint64_t v) { r.errorDetail = static_cast<std::uint16_t>(v); } },
        { "warning code", 566, 4, [](R& r, std::uint64_t v) { r.warningCode = static_cast<std::uint32_t>(v); } },
    }, sizeof(R));
    R record {};
    // The character arrays are located by pointer distance from the record's start, since
    // checkFields only handles integer fields.
    EXPECT_EQ(reinterpret_cast<const char*>(&record.tempFileName) - reinterpret_cast<const char*>(&record), 256);
    EXPECT_EQ(reinterpret_cast<const char*>(&record.virusName) - reinterpret_cast<const char*>(&record), 526);
    // The name runs from 526 up to the repairable field at 560, which is 34 bytes.
    EXPECT_EQ(sizeof record.virusName, 34u);
}

TEST(EngineRecords, MemoryTestRecordKeepsItsLayoutAndCarriesTheProcessInItsReservedArea)
{
    // The trailing option, result and error fields match the file record's, each 252 bytes
    // earlier: options at 268 against 520, warning code at 314 against 566.
    ASSERT_EQ(sizeof(MemoryTestRecord), 346u);
    using R = MemoryTestRecord;
    checkFields<R>({
        { "base address", 0, 4, [](R& r, std::uint64_t v) { r.baseAddress = static_cast<std::uint32_t>(v); } },
        { "image size", 4, 4, [](R& r, std::uint64_t v) { r.imageSize = static_cast<std::uint32_t>(v); } },
        { "process id", 8, 8, [](R& r, std::uint64_t v) { r.processId = v; } },
        { "full base address", 16, 8, [](R& r, std::uint64_t v) { r.baseAddress64 = v; } },
        { "options", 268, 2, [](R& r, std::uint64_t v) { r.options = static_cast<std::uint16_t>(v); } },
        { "result flags", 270, 2, [](R& r, std::uint64_t v) { r.resultFlags = static_cast<std::uint16_t>(v); } },
        { "virus name given", 272, 2, [](R& r, std::uint64_t v) { r.hasVirusName = static_cast<std::uint16_t>(v); } },
        { "repairable", 308, 2, [](R& r, std::uint64_t v) { r.repairable = static_cast<std::uint16_t>(v); } },
        { "error code", 310, 2, [](R& r, std::uint64_t v) { r.errorCode = static_cast<std::uint16_t>(v); } },
        { "error detail", 312, 2, [](R& r, std::uint64_t v) { r.errorDetail = static_cast<std::uint16_t>(v); } },
        { "warning code", 314, 4, [](R& r, std::uint64_t v) { r.warningCode = static_cast<std::uint32_t>(v); } },
    }, sizeof(R));

    // The arguments are the process id, the 64-bit base address, the image size and the options,
    // as the expectations below show.
    const MemoryTestRecord record = makeMemoryTestRecord(4242, 0x7f1234567000ull, 8192, 9);
    EXPECT_EQ(record.processId, 4242u);
    EXPECT_EQ(record.baseAddress64, 0x7f1234567000ull);
    // The 32-bit base address keeps only the low half of the full one: 0x7f1234567000 becomes
    // 0x34567000.
    EXPECT_EQ(record.baseAddress, 0x34567000u);
    EXPECT_EQ(record.imageSize, 8192u);
    EXPECT_EQ(record.options, 9);
}

TEST(EngineRecords, EngineInformationIsReadFromItsOffsets)
{
    // A zeroed byte image lets each field sit at its raw offset, whatever the member declarations
    // say; memcpy then copies it into the record.
    unsigned char bytes[sizeof(EngineInfoRecord)] {};
    bytes[4] = 1;
    bytes[5] = 4;
    bytes[6] = 1;
    bytes[7] = 2;
    bytes[8] = 0xea; // 2026
    bytes[9] = 0x07;
    bytes[10] = 12;
    bytes[11] = 31;
    bytes[12] = 3;
    bytes[15] = 9;
    // The count of known viruses is little-endian across bytes 32 and 33: 0x10 + 0x27 * 256 =
    // 10000.
    bytes[32] = 0x10;
    bytes[33] = 0x27; // 10000
    EngineInfoRecord record;
    std::memcpy(&record, bytes, sizeof record);
    const EngineInfo info = decode(record);
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 4);
    EXPECT_EQ(info.build, 12);
    EXPECT_EQ(info.definitionsYear, 2026);
    EXPECT_EQ(info.definitionsMonth, 12);
    EXPECT_EQ(info.definitionsDay, 31);
    EXPECT_EQ(info.knownViruses, 10000u);
    // The version digits come from bytes 12 to 15; byte 13 was left zero, so the second digit
    // reads 0.
    EXPECT_EQ(info.definitionsVersion[0], 3);
    EXPECT_EQ(info.definitionsVersion[1], 0);
    EXPECT_EQ(info.definitionsVersion[3], 9);
}

TEST(EngineRecords, APathIsTakenWholeOrRefused)
{
    // A slash plus 254 characters gives a 255-byte path, the longest that still leaves room for
    // the terminating zero.
    const std::string longest = "/" + std::string(254, 'p');
    struct Case {
        const char* what;
        std::string path;
        std::string temp;
        bool accepted;
    };
    // A 256-byte path, an empty path, a path with an embedded zero and a 256-byte temporary name
    // are refused rather than cut short; the length-taking string constructor keeps the zero,
    // which a literal alone would stop at.
    const Case cases[] = {
        { "ordinary", "/home/u/a.exe", "avscan00.tmp", true },
        { "255 bytes and the zero", longest, "", true },
        { "256 bytes", longest + "x", "", false },
        { "empty", "", "", false },
        { "with a zero inside", std::string("/a\0b", 4), "", false },
        { "temporary name too long", "/a", std::string(256, 't'), false },
    };
    for (const auto& c : cases) {
        // The result holds either the filled record or an error, and is tested through ok() and
        // through conversion to bool.
        auto record = makeFileTestRecord(c.path, 0x1009, c.temp);
        ASSERT_EQ(record.ok(), c.accepted) << c.what;
        if (!record)
            continue;
        // Reading the stored path back as a C string shows it was written whole and ended by its
        // zero.
        EXPECT_EQ(std::string(record->filePath), c.path) << c.what;
        EXPECT_EQ(std::string(record->tempFileName), c.temp) << c.what;
        EXPECT_EQ(record->options, 0x1009) << c.what;
        // Result flags start at zero whatever options are passed.
        EXPECT_EQ(record->resultFlags, 0) << c.what;
    }
}

TEST(EngineRecords, VirusNameIsReadOnlyWhenGivenAndNeverPastItsField)
{
    FileTestRecord record {};
    // Fills the whole name field with non-zero bytes, so there is no terminator inside the field.
    std::memset(record.virusName, 'V', sizeof record.virusName);
    // While hasVirusName is zero, the field's contents are ignored.
    EXPECT_EQ(virusName(record), "");
    record.hasVirusName = 1;
    // Without a terminator the read stops at the field's end: exactly 34 characters, nothing taken
    // from the repairable field after it.
    EXPECT_EQ(virusName(record), std::string(34, 'V'));
}

} // namespace
} // namespace vz::engine

#include "common/engine/definitions_header.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

namespace vz::engine {
namespace {

// The update compares candidates with the installed definitions by their header: the
// build's default definitions are dated, hold exactly the built-in test signatures,
// and are taken for test-only ones.
TEST(DefinitionsHeader, ReadsDateAndCountOfTheBuiltDefinitions)
{
    // Reads the definitions file shipped beside the built program, located through
    // test::builtAppDir.
    auto header = readDefinitionsHeader(test::builtAppDir() + DefinitionsFileName);
    ASSERT_TRUE(header) << header.error().text();
    EXPECT_EQ(header->signatures, TestSignatureCount);
    EXPECT_TRUE(header->testOnly());
    EXPECT_GE(header->year, 2024);
    // dateNumber packs year, month and day as year * 10000 + month * 100 + day, so numeric order
    // follows calendar order.
    EXPECT_EQ(header->dateNumber(), header->year * 10000 + header->month * 100 + header->day);

    test::TempDir dir;
    const std::string bytes = test::readAll(test::builtAppDir() + DefinitionsFileName);
    // The refused inputs are an empty string, a 47-byte prefix, a copy with its first five bytes
    // replaced and one with byte 8 set to 2; the size is printed to tell a failing case apart.
    for (const std::string& wrong : { std::string(), bytes.substr(0, 47), "XZVDF" + bytes.substr(5), bytes.substr(0, 8) + '\x02' + bytes.substr(9) })
        EXPECT_FALSE(parseDefinitionsHeader(wrong)) << wrong.size();
    // A folder and a missing path both fail to read rather than yield a header.
    EXPECT_FALSE(readDefinitionsHeader(dir.path())) << "a folder";
    EXPECT_FALSE(readDefinitionsHeader(dir.file("missing")));
}

} // namespace
} // namespace vz::engine

/*
 * Checks how hash signature data is reordered by file size. hashSizeField says which
 * colon-separated field of a database's lines holds the size: field 1 for hdb-style names, field 0
 * for mdb and msb, and -1 for types whose lines are left in place. forEachLineBySize hands the
 * data to a callback in pieces that, joined, give the lines stably sorted by that size. The helper
 * ordered joins those pieces so each test can compare the whole text and, where asked, the number
 * of pieces.
 */
#include "outside/savapi/hash_line_order.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace vz::savapi {
namespace {

// Joins every piece forEachLineBySize passes back and counts them; a count of one shows the data
// was handed over whole rather than line by line.
std::string ordered(std::string_view databaseName, std::string_view data, int* pieces = nullptr)
{
    std::string out;
    int count = 0;
    forEachLineBySize(data, hashSizeField(databaseName), [&](std::string_view piece) {
        out.append(piece);
        ++count;
    });
    // pieces is optional: callers that only compare the text pass null and the count is dropped.
    if (pieces)
        *pieces = count;
    return out;
}

TEST(DefinitionsHashOrder, KnowsWhereEachHashTypeKeepsTheSize)
{
    // Fields count from 0, so in a line such as aa:30:Name the size is field 1, while in
    // 4096:aa:Name it is field 0.
    for (const char* name : { "a.hdb", "a.hsb", "a.fp", "a.sfp", "a.imp" })
        EXPECT_EQ(hashSizeField(name), 1) << name;
    for (const char* name : { "a.mdb", "a.msb" })
        EXPECT_EQ(hashSizeField(name), 0) << name;
    for (const char* name : { "a.ndb", "a.ldb", "a.cdb", "a.ign2", "a.cvd", "a.wdb", "a.yar" })
        EXPECT_EQ(hashSizeField(name), -1) << name;
}

TEST(DefinitionsHashOrder, GroupsLinesBySizeAndKeepsTheOrderWithinASize)
{
    // Lines without a number in the size field ("*", comments) count as size 0.
    const std::string hdb = "aa:30:Three.A\n"
                            "bb:7:Seven.A\n"
                            "cc:*:Any.A:73\n"
                            "# a comment\n"
                            "dd:30:Three.B\r\n"
                            "ee:7:Seven.B\n"
                            "ff:1000:Big";
    // Traced: cc and the comment have no number in field 1, so they count as size 0 and come first
    // in their input order; then size 7 (bb, ee), size 30 (aa, dd) and size 1000 (ff). The CRLF
    // line keeps its \r, and the last line, which had no newline, gets one.
    EXPECT_EQ(ordered("own.hdb", hdb), "cc:*:Any.A:73\n"
                                       "# a comment\n"
                                       "bb:7:Seven.A\n"
                                       "ee:7:Seven.B\n"
                                       "aa:30:Three.A\n"
                                       "dd:30:Three.B\r\n"
                                       "ff:1000:Big\n");
    // PE section hashes carry the size first.
    EXPECT_EQ(ordered("own.mdb", "4096:aa:Later\n512:bb:Sooner\n4096:cc:Later.Too\n"), "512:bb:Sooner\n4096:aa:Later\n4096:cc:Later.Too\n");
    // Sizes above 16 bits sort by the whole number.
    EXPECT_EQ(ordered("own.hsb", "aa:65537:B\nbb:65536:A\ncc:131072:C\ndd:1:Z\n"), "dd:1:Z\nbb:65536:A\naa:65537:B\ncc:131072:C\n");
}

TEST(DefinitionsHashOrder, HandsOtherTypesAndOrderedDataOverWhole)
{
    int pieces = 0;
    const std::string ndb = "B:0:*:4142\nA:0:*:4344";
    // An ndb name has no size field, so the data comes back unchanged as one piece even though its
    // lines are not in any order.
    EXPECT_EQ(ordered("own.ndb", ndb, &pieces), ndb);
    EXPECT_EQ(pieces, 1);
    const std::string sorted = "aa:1:A\nbb:2:B\ncc:2:C";
    // Data already in size order is also handed over as a single piece.
    EXPECT_EQ(ordered("own.hdb", sorted, &pieces), sorted);
    EXPECT_EQ(pieces, 1);
    // Empty data gives empty output; the piece count is not checked here.
    EXPECT_EQ(ordered("own.hdb", ""), "");
}

TEST(DefinitionsHashOrder, IsAStableSortOfTheLinesBySize)
{
    // A fixed seed makes the generated data, and so any failure, the same on every run.
    std::mt19937 random(20261213);
    std::vector<std::pair<unsigned, std::string>> lines;
    std::string data;
    for (int n = 0; n < 20000; ++n) {
        // Sizes from a small range repeat; some are wider than 16 bits.
        const unsigned size = (n % 3 == 0) ? random() % 70000 + 1 : random() % 50 + 1;
        // The first field is random and the name carries n, so lines of equal size still differ
        // and any reordering among them would show.
        std::string line = std::to_string(random()) + ":" + std::to_string(size) + ":Name-" + std::to_string(n) + "\n";
        data += line;
        lines.emplace_back(size, line);
    }
    // std::stable_sort on the size alone gives the reference: equal sizes keep their input order,
    // which forEachLineBySize must match byte for byte.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string expected;
    for (const auto& line : lines)
        expected += line.second;
    EXPECT_EQ(ordered("big.hdb", data), expected);
}

} // namespace
} // namespace vz::savapi

/*
 * Tests the scan form of the command line. parseScanForm turns every argument after a leading
 * --scan into one absolute path against the working folder. The hand-over message carries such a
 * list as bytes that decode back to the same paths, or to nothing.
 */
#include "vodazedad/shell/command_line.h"
#include "vodazedad/shell/scan_form.h"

#include <gtest/gtest.h>

namespace vz {

TEST(ScanForm, EveryArgumentAfterTheSwitchIsOnePath)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char* what;
        Args arguments;
        Args targets;
        bool problem;
    };
    const std::string latin1 = "/data/caf\xe9 \xff.bin"; // not UTF-8
    // After the switch nothing is parsed: blanks, semicolons and leading dashes stay in the path,
    // and only the first -- is dropped. Relative paths are joined to /work, with ./ and doubled
    // slashes folded away. One empty path or a missing switch gives a problem and no targets at
    // all.
    const Case cases[] = {
        { "absolute paths as given", { "--scan", "/a", "/b/c" }, { "/a", "/b/c" }, false },
        { "blanks and ';' stay inside one path", { "--scan", "/x/my file.txt", "/x/a;b", ";" },
            { "/x/my file.txt", "/x/a;b", "/work/;" }, false },
        { "a leading '-' is a path, never a switch", { "--scan", "-sigupdate", "-startschedule/etc", "--scan" },
            { "/work/-sigupdate", "/work/-startschedule/etc", "/work/--scan" }, false },
        { "one '--' after the switch is skipped", { "--scan", "--", "--", "-h" }, { "/work/--", "/work/-h" }, false },
        { "relative paths against the working folder", { "--scan", "doc", "./sub/x", ".//y", "." },
            { "/work/doc", "/work/sub/x", "/work/y", "/work" }, false },
        { "bytes that are not UTF-8 are kept", { "--scan", latin1 }, { latin1 }, false },
        { "no path", { "--scan" }, {}, true },
        { "only the separator", { "--scan", "--" }, {}, true },
        { "an empty path spoils the request", { "--scan", "/a", "" }, {}, true },
        { "the switch must come first", { "/a", "--scan" }, {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = parseScanForm(c.arguments, "/work");
        EXPECT_EQ(form.targets, c.targets);
        EXPECT_EQ(!form.problem.empty(), c.problem) << form.problem;
        // isScanForm looks only at the first argument.
        EXPECT_EQ(isScanForm(c.arguments), c.arguments.front() == "--scan");
    }
    EXPECT_NE(parseScanForm({ "--scan" }, "/work").problem.find("no file or folder"), std::string::npos);

    // Without a working folder only absolute paths are understood.
    EXPECT_EQ(parseScanForm({ "--scan", "/a" }, "").targets, Args { "/a" });
    EXPECT_FALSE(parseScanForm({ "--scan", "a" }, "").problem.empty());
    // The working folder "/" gives no doubled separator.
    EXPECT_EQ(parseScanForm({ "--scan", "etc" }, "/").targets, Args { "/etc" });
    // The command line kept for the scan form holds none of the other switches.
    EXPECT_EQ(findSwitch(ScanFormSwitch), StartSwitch::None);
}

TEST(ScanForm, HandOverCarriesEveryByteAndRefusesWhatIsNotAList)
{
    const std::vector<std::string> paths = { "/x/my file.txt", "/x/a;b", "/x/-sigupdate", std::string("/x/\xc3\x28\n") };
    auto message = encodeScanHandOver(paths);
    ASSERT_TRUE(message);
    std::string data(message->begin(), message->end());
    EXPECT_EQ(decodeScanHandOver(data), paths);

    using namespace std::string_literals;
    // A valid message is the tag scan-paths and a zero, then each absolute path ended by a zero. A
    // wrong tag, a missing zero, no paths, or a relative or empty path is refused.
    const std::string refused[] = {
        "", "front", "scan-paths", "scan-paths\0"s, "scan-pathsX\0/a\0"s, "scan-paths\0/a"s, // no last zero
        "scan-paths\0relative\0"s, "scan-paths\0/a\0\0"s, "other\0/a\0"s,
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(decodeScanHandOver(r));
    }
    EXPECT_FALSE(encodeScanHandOver({}));
    EXPECT_FALSE(encodeScanHandOver({ "relative" }));
    // A zero inside a path would split it on decoding, so encoding refuses it.
    EXPECT_FALSE(encodeScanHandOver({ "/a\0b"s }));

    // The list fits one data message of the window protocol, or is not encoded at all.
    const std::string longPath = "/" + std::string(4000, 'p');
    // Each path costs its length plus its ending zero, so this many still fit beside the tag. One
    // more path goes past MaxScanHandOverBytes, and the encoding then yields nothing rather than a
    // cut list.
    std::vector<std::string> many(MaxScanHandOverBytes / (longPath.size() + 1), longPath);
    auto full = encodeScanHandOver(many);
    ASSERT_TRUE(full);
    EXPECT_LE(full->size(), MaxScanHandOverBytes);
    many.push_back(longPath);
    EXPECT_FALSE(encodeScanHandOver(many));
}

} // namespace vz

/*
 * Tests the windowed program's command-line helpers and its links to help, version and web pages.
 * Each row in the switch table goes through findSwitch, and that result is then passed to
 * handOverCommand, so a wrongly detected switch also shows up as a wrong command code.
 * scheduledTargets is checked for how it splits targets, drops empty pieces and caps the list,
 * with any extra targets reported in leftOut. The ProgramLinks tests build paths and links from an
 * installation folder and a language id.
 */
#include "vodazedad/shell/command_line.h"
#include "vodazedad/shell/program_links.h"

#include <gtest/gtest.h>

namespace vz {

// Position on the line does not decide between switches; a fixed precedence does: StartSchedule
// over SignatureUpdate ("-sigupdate -startschedule/x"), SignatureUpdate over Scheduler
// ("-scheduler -sigupdate"), Scheduler over InfectionLogs. Matching is a case-sensitive substring
// search, and "-h" is no switch.
TEST(CommandLine, SwitchTableFirstOfTheListWins)
{
    struct Case {
        const char* line;
        StartSwitch which;
        // The code handOverCommand should give for the found switch; empty when no switch was
        // found.
        std::optional<std::uint32_t> handOver;
    };
    const Case cases[] = {
        { "", StartSwitch::None, std::nullopt },
        { "-h", StartSwitch::None, std::nullopt },
        { "-startschedule/home/a", StartSwitch::StartSchedule, 6019 },
        { "-sigupdate", StartSwitch::SignatureUpdate, 6021 },
        { "-scheduler", StartSwitch::Scheduler, 6020 },
        { "-scheduler -sigupdate", StartSwitch::SignatureUpdate, 6021 },
        { "-sigupdate -startschedule/x", StartSwitch::StartSchedule, 6019 },
        { "x-schedulerx", StartSwitch::Scheduler, 6020 }, // a substring anywhere
        { "-SIGUPDATE", StartSwitch::None, std::nullopt },  // case counts
        { "-infectionlogs", StartSwitch::InfectionLogs, 6023 },
        { "-scheduler -infectionlogs", StartSwitch::Scheduler, 6020 }, // the older switches first
        { "-startschedule /srv/-infectionlogs", StartSwitch::StartSchedule, 6019 }, // a folder's name, not a switch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(findSwitch(c.line), c.which);
        EXPECT_EQ(handOverCommand(findSwitch(c.line)), c.handOver);
    }
}

// A leading ";" turns splitting off, so ";/a;/b" stays one target. Empty pieces from ";;" or a
// trailing ";" are dropped, and a line that has only blanks after the switch gives no targets.
TEST(CommandLine, ScheduledTargetsAreSplitAtSemicolons)
{
    struct Case {
        const char* line;
        std::vector<std::string> targets;
    };
    const Case cases[] = {
        { "-startschedule/;/data", { "/", "/data" } },
        { "-startschedule/home/user", { "/home/user" } },
        { "-startschedule;/a;/b", { ";/a;/b" } }, // a ";" first stops the splitting
        { "-startschedule /a; /b", { " /a", " /b" } }, // blanks stay for the job to remove
        { "-startschedule/a;;/b;", { "/a", "/b" } },
        { "-startschedule", {} },
        { "-startschedule   ", {} },
        { "-sigupdate", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = scheduledTargets(c.line);
        EXPECT_EQ(got.targets, c.targets);
        // None of these lines reaches the cap, so nothing is ever left out.
        EXPECT_TRUE(got.leftOut.empty());
    }
}

// Seventeen targets go in. The first fifteen are kept in order, and the two extra ones come back
// in leftOut rather than being lost.
TEST(CommandLine, AtMostFifteenTargetsTheRestSaid)
{
    std::string line = "-startschedule";
    // Builds "-startschedule/t0;/t1;…;/t16;"; the empty piece after the final ";" is dropped,
    // which leaves exactly seventeen targets.
    for (int i = 0; i < 17; ++i)
        line += "/t" + std::to_string(i) + ";";
    auto got = scheduledTargets(line);
    ASSERT_EQ(got.targets.size(), 15u);
    EXPECT_EQ(got.targets.front(), "/t0");
    EXPECT_EQ(got.targets.back(), "/t14");
    EXPECT_EQ(got.leftOut, (std::vector<std::string> { "/t15", "/t16" }));
}

TEST(CommandLine, ArgumentsJoinWithBlanks)
{
    // One blank goes between arguments and none at the end; an empty list joins to "".
    EXPECT_EQ(joinArguments({ "-startschedule", "/a;/b" }), "-startschedule /a;/b");
    EXPECT_EQ(joinArguments({}), "");
}

// Only a lone --help or --version is answered. "-h" is the switch the autostart entry passes, so
// it must not count as help, and after "--scan" a "--help" is a file name.
TEST(CommandLine, HelpAndVersionAloneAreAnsweredAndMinusHStaysTheAutostartsStart)
{
    struct Case {
        std::vector<std::string> args;
        InformationRequest request;
    } cases[] = {
        { { "--help" }, InformationRequest::Help },
        { { "--version" }, InformationRequest::Version },
        { { "-h" }, InformationRequest::None },
        { {}, InformationRequest::None },
        { { "--scan", "--help" }, InformationRequest::None }, // a file named --help
        { { "-startschedule/tmp/--help" }, InformationRequest::None },
    };
    for (const auto& c : cases)
        EXPECT_EQ(informationRequest(c.args), c.request) << (c.args.empty() ? "(none)" : c.args.back());
    // The usage text has to name every switch, the scan form and the installation folder.
    const std::string usage = windowedProgramUsage();
    for (const char* word : { "-startschedule", "-sigupdate", "-scheduler", "-infectionlogs", "--scan PATH...", "/opt/vodazedad" })
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

TEST(ProgramLinks, HelpFileFallsBackToEnglish)
{
    // only(present) builds an existence check that is true for that single path.
    auto only = [](std::string present) { return [present](const std::string& p) { return p == present; }; };
    const std::string english = "/opt/v/Translation/help/en-us/index.html";
    EXPECT_EQ(helpFilePath("/opt/v/", "de-de", only("/opt/v/Translation/help/de-de/index.html")), "/opt/v/Translation/help/de-de/index.html");
    EXPECT_EQ(helpFilePath("/opt/v/", "fr-fr", only("x")), english);
    // An empty id gives English even though the path it would produce exists.
    EXPECT_EQ(helpFilePath("/opt/v/", "", only("/opt/v/Translation/help//index.html")), english);
    // An id that would leave the help folder is never looked up.
    EXPECT_EQ(helpFilePath("/opt/v/", "../../etc", [](const std::string&) { return true; }), english);
    // An id with a slash is refused as well, even though the existence check would accept every
    // path.
    EXPECT_EQ(helpFilePath("/opt/v/", "de/de", [](const std::string&) { return true; }), english);
}

// One version: the one the window shows is the package's (its --version, its manual
// pages, its metainfo).
TEST(ProgramLinks, TheWindowsVersionIsThePackages)
{
    EXPECT_EQ(std::string(ProgramVersion), VZ_PACKAGE_VERSION);
    // The title has to embed the same version in the form "(Version X)".
    EXPECT_NE(std::string(ProgramTitle).find(std::string("(Version ") + VZ_PACKAGE_VERSION + ")"), std::string::npos);
}

TEST(ProgramLinks, WebLinkCarriesEveryQueryKeyEscaped)
{
    std::string link = webLink("support", "de-de");
    for (const char* part : { "product=1511", "version=1.11", "edition=Edition", "syslang=de-de", "lang=de-de", "target=support" })
        EXPECT_NE(link.find(part), std::string::npos) << part;
    // The language value is percent-encoded, so "a&b=c" ends up as "a%26b%3Dc".
    EXPECT_NE(webLink("homepage", "a&b=c").find("lang=a%26b%3Dc"), std::string::npos);
    EXPECT_EQ(std::size(WebTargets), 7u);
}

} // namespace vz

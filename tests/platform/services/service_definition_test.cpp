/*
 * Tests service definitions on three fronts: the name rule, whole-definition validation and the
 * text file format. guardService fills every field with awkward but legal values, and same
 * compares every field except the sandbox. Round trips go through formatDefinitionFile and
 * parseDefinitionFile. Every garbled text must fail with EBADMSG rather than yield a definition.
 */
#include "common/service_manager.h"
#include "platform/services/definition_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vz::platform {

namespace {

ServiceDefinition guardService()
{
    ServiceDefinition s;
    s.name = "zuZozuz";
    s.displayName = "zuZozuz Service";
    s.description = "Vantrelo Vodazedad Realtime Guard";
    s.program = "/opt/vodazedad/QelAVSrv";
    // The round trip must carry these arguments exactly: one shaped like key=value, one starting
    // with '#', an empty one, and one with a double inner blank and a trailing blank.
    s.arguments = { "-run", "a=b", "# not a comment", "", "two  blanks " };
    // An empty value and an '=' inside a value are legal and must survive parsing.
    s.environment = { "LANG=C.UTF-8", "EMPTY=", "WITH_EQ=x=y" };
    s.startAtBoot = false;
    s.after = { "QelAVMon", "net_work-2" };
    return s;
}

bool same(const ServiceDefinition& a, const ServiceDefinition& b)
{
    return a.name == b.name && a.displayName == b.displayName && a.description == b.description
        && a.program == b.program && a.arguments == b.arguments && a.environment == b.environment
        && a.startAtBoot == b.startAtBoot && a.after == b.after;
}

} // namespace

TEST(ServiceDefinition, NamesAreLettersDigitsDashAndUnderscore)
{
    // 128 characters is the longest name accepted; at 129 the name is refused.
    const std::string longest(128, 'a');
    const std::string tooLong(129, 'a');
    const std::vector<std::string> good { "zuZozuz", "QelAVMon", "a", "x-1_y", "9lives", longest };
    for (const auto& name : good)
        EXPECT_TRUE(isValidServiceName(name)) << name;
    // Refused: empty, a leading dash, a blank, a slash, dots, a line end, two bytes outside ASCII,
    // '@', and an embedded NUL. The explicit length 3 keeps the NUL in the string.
    const std::vector<std::string> bad { "", "-install", "a b", "a/b", "..", "a.service", "a\nb", "\xc3\xa4", "a@b",
        std::string("a\0b", 3), tooLong };
    for (const auto& name : bad) {
        EXPECT_FALSE(isValidServiceName(name)) << name;
        // checkServiceName applies the same rule as a Result, failing with EINVAL.
        auto r = checkServiceName(name);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, EINVAL);
    }
}

TEST(ServiceDefinition, EveryFieldIsValidated)
{
    EXPECT_TRUE(validateServiceDefinition(guardService()).ok());
    ServiceDefinition sandboxed = guardService();
    // A sandbox entry is a key with a list of bare words. Leading '-' and '~', '@', '/' and
    // underscores are accepted in words.
    sandboxed.sandbox = { { "ProtectSystem", { "strict" } }, { "ReadWritePaths", { "-/boot", "/var/lib/vodazedad" } },
        { "SystemCallFilter", { "~@mount", "@system-service" } }, { "CapabilityBoundingSet", { "CAP_SYS_ADMIN" } } };
    EXPECT_TRUE(validateServiceDefinition(sandboxed).ok());
    struct Case {
        const char* what;
        void (*spoil)(ServiceDefinition&);
    };
    // Each case spoils one field of a valid definition, and every one must be refused with EINVAL.
    // A line end in the line-based file would start a line of its own, for example a second
    // program= line.
    const Case cases[] = {
        { "bad name", [](ServiceDefinition& s) { s.name = "zu/zozuz"; } },
        { "empty name", [](ServiceDefinition& s) { s.name.clear(); } },
        { "line end in display name", [](ServiceDefinition& s) { s.displayName = "a\nb"; } },
        { "CR in description", [](ServiceDefinition& s) { s.description = "a\rb"; } },
        { "NUL in description", [](ServiceDefinition& s) { s.description = std::string("a\0b", 3); } },
        { "relative program", [](ServiceDefinition& s) { s.program = "QelAVSrv"; } },
        { "empty program", [](ServiceDefinition& s) { s.program.clear(); } },
        { "line end in program", [](ServiceDefinition& s) { s.program = "/bin/x\n/bin/y"; } },
        { "line end in argument", [](ServiceDefinition& s) { s.arguments.push_back("a\nprogram=/bin/evil"); } },
        { "NUL in argument", [](ServiceDefinition& s) { s.arguments.push_back(std::string("a\0b", 3)); } },
        { "environment without =", [](ServiceDefinition& s) { s.environment.push_back("NOVALUE"); } },
        { "environment without name", [](ServiceDefinition& s) { s.environment.push_back("=x"); } },
        { "environment name with blank", [](ServiceDefinition& s) { s.environment.push_back("A B=x"); } },
        { "environment name starting with digit", [](ServiceDefinition& s) { s.environment.push_back("1A=x"); } },
        { "line end in environment value", [](ServiceDefinition& s) { s.environment.push_back("A=x\ny"); } },
        { "bad after name", [](ServiceDefinition& s) { s.after.push_back("QelAVMon.service"); } },
        // Sandbox words are written bare, so nothing that systemd would read as a
        // separator, quote, specifier, variable or line may pass.
        { "sandbox name in lower case", [](ServiceDefinition& s) { s.sandbox.push_back({ "protectSystem", { "strict" } }); } },
        { "sandbox name with =", [](ServiceDefinition& s) { s.sandbox.push_back({ "ExecStartPre=/bin/sh", { "x" } }); } },
        { "sandbox name empty", [](ServiceDefinition& s) { s.sandbox.push_back({ "", { "yes" } }); } },
        { "sandbox without words", [](ServiceDefinition& s) { s.sandbox.push_back({ "PrivateTmp", {} }); } },
        { "sandbox empty word", [](ServiceDefinition& s) { s.sandbox.push_back({ "PrivateTmp", { "" } }); } },
        { "sandbox word with blank", [](ServiceDefinition& s) { s.sandbox.push_back({ "ReadWritePaths", { "/a b" } }); } },
        { "sandbox word with line end", [](ServiceDefinition& s) { s.sandbox.push_back({ "PrivateTmp", { "yes\nExecStartPre=/bin/sh" } }); } },
        { "sandbox word with quote", [](ServiceDefinition& s) { s.sandbox.push_back({ "ReadWritePaths", { "\"/a\"" } }); } },
        { "sandbox word with specifier", [](ServiceDefinition& s) { s.sandbox.push_back({ "ReadWritePaths", { "/home/%u" } }); } },
        { "sandbox word with variable", [](ServiceDefinition& s) { s.sandbox.push_back({ "ReadWritePaths", { "$HOME" } }); } },
        { "sandbox word with backslash", [](ServiceDefinition& s) { s.sandbox.push_back({ "ReadWritePaths", { "/a\\" } }); } },
        { "sandbox word with semicolon", [](ServiceDefinition& s) { s.sandbox.push_back({ "UMask", { "0022;" } }); } },
    };
    for (const auto& c : cases) {
        ServiceDefinition s = guardService();
        c.spoil(s);
        auto r = validateServiceDefinition(s);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code, EINVAL) << c.what;
    }
}

TEST(DefinitionFile, ReadsBackWhatItWrites)
{
    ServiceDefinition s = guardService();
    // Parsing takes the expected service name, and the file must name that same service.
    auto back = parseDefinitionFile(formatDefinitionFile(s), "zuZozuz");
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_TRUE(same(*back, s));

    // With only name and program set, every other field must come back at its default.
    ServiceDefinition bare;
    bare.name = "QelAVMon";
    bare.program = "/opt/vodazedad/QelAVMon";
    auto bareBack = parseDefinitionFile(formatDefinitionFile(bare), "QelAVMon");
    ASSERT_TRUE(bareBack.ok()) << bareBack.error().text();
    EXPECT_TRUE(same(*bareBack, bare));
}

TEST(DefinitionFile, AGarbledFileIsAnErrorNeverADefinition)
{
    // The cases are built from a valid file, so each one breaks a single rule.
    const std::string good = formatDefinitionFile(guardService());
    struct Case {
        const char* what;
        std::string text;
    };
    // Together these pin down the format: a final line end, no NUL, only known keys, name and
    // program at most once, and format=1 as the first line. Name and program must be present, the
    // name must match the one asked for, and field values must be valid. startAtBoot must not be
    // "yes", and line ends must be LF only.
    const Case cases[] = {
        { "empty", "" },
        { "cut short", good.substr(0, good.size() - 5) },
        { "no final line end", good.substr(0, good.size() - 1) },
        { "NUL inside", good + std::string("argument=a\0b\n", 13) },
        { "unknown key", good + "user=root\n" },
        { "line without =", good + "program\n" },
        { "repeated program", good + "program=/bin/sh\n" },
        { "repeated name", good + "name=zuZozuz\n" },
        { "format missing", "name=zuZozuz\nprogram=/bin/true\n" },
        { "format not first", "name=zuZozuz\nformat=1\nprogram=/bin/true\n" },
        { "other format", "format=2\nname=zuZozuz\nprogram=/bin/true\n" },
        { "program missing", "format=1\nname=zuZozuz\n" },
        { "name missing", "format=1\nprogram=/bin/true\n" },
        { "names another service", "format=1\nname=QelAVMon\nprogram=/bin/true\n" },
        { "relative program", "format=1\nname=zuZozuz\nprogram=sh\n" },
        { "bad environment", "format=1\nname=zuZozuz\nprogram=/bin/true\nenvironment=NOVALUE\n" },
        { "bad after", "format=1\nname=zuZozuz\nprogram=/bin/true\nafter=../x\n" },
        { "bad start flag", "format=1\nname=zuZozuz\nprogram=/bin/true\nstartAtBoot=yes\n" },
        { "CR line ends", "format=1\r\nname=zuZozuz\r\nprogram=/bin/true\r\n" },
    };
    for (const auto& c : cases) {
        // Parse errors give EBADMSG, distinct from the EINVAL given by definition validation.
        auto r = parseDefinitionFile(c.text, "zuZozuz");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code, EBADMSG) << c.what;
    }
}

} // namespace vz::platform

/*
 * Drives the command-line parser with a small option table and checks the parsed options, the
 * operands and the error texts. run passes each argument list to parse together with the table and
 * the program name prog, which shows up in every error's help hint. An outcome holds either the
 * parsed result, with options in the order met and their values if any, or an error string.
 */
#include "common/program_arguments.h"

#include <gtest/gtest.h>

namespace vz::arguments {

namespace {

// Ids start at 1; the results name each option by its id.
enum Id { Recursive = 1, Infected, File, Log, Exclude, CrossFs, Help };

// Each entry gives an id, a long name, a short letter (0 for none) and whether a value is refused,
// required or optional.
constexpr Option Options[] = {
    { Recursive, "recursive", 'r', Value::None },
    { Infected, "infected", 'i', Value::None },
    { File, "file-list", 'f', Value::Required },
    { Log, "log", 'l', Value::Required },
    { Exclude, "exclude", 0, Value::Required },
    { CrossFs, "cross-fs", 0, Value::Optional },
    { Help, "help", 'h', Value::None },
};

Outcome run(std::vector<std::string> args)
{
    return parse(args, Options, "prog");
}

} // namespace

TEST(ProgramArguments, GnuSpellingsGiveTheSameOptions)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Expected options as id and value pairs in command-line order; a missing value is an
        // empty optional, not an empty string.
        std::vector<std::pair<int, std::optional<std::string>>> options;
        std::vector<std::string> operands;
    } cases[] = {
        { "long with =", { "--log=out.txt", "a" }, { { Log, "out.txt" } }, { "a" } },
        { "long, value apart", { "--log", "out.txt", "a" }, { { Log, "out.txt" } }, { "a" } },
        { "short, value apart", { "-l", "out.txt" }, { { Log, "out.txt" } }, {} },
        { "short, value joined", { "-lout.txt" }, { { Log, "out.txt" } }, {} },
        { "bundled flags, then a valued one", { "-rif", "list" }, { { Recursive, {} }, { Infected, {} }, { File, "list" } }, {} },
        { "operands between options", { "a", "-r", "b" }, { { Recursive, {} } }, { "a", "b" } },
        { "a value that looks like an option", { "--exclude", "-x" }, { { Exclude, "-x" } }, {} },
        { "an empty value", { "--log=" }, { { Log, "" } }, {} },
        { "-- ends the options", { "-r", "--", "-i", "--help" }, { { Recursive, {} } }, { "-i", "--help" } },
        { "- is an operand", { "-" }, {}, { "-" } },
        { "optional value given", { "--cross-fs=no" }, { { CrossFs, "no" } }, {} },
        // Without "=" the next word is an operand, not the option's value.
        { "optional value left out", { "--cross-fs", "no" }, { { CrossFs, {} } }, { "no" } },
    };
    // A required value takes the next word even if it starts with a dash; in a bundle such as -rif
    // the first letter needing a value takes the following word; and a lone - is an operand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(c.args);
        ASSERT_TRUE(out.parsed) << out.error;
        std::vector<std::pair<int, std::optional<std::string>>> got;
        for (const auto& g : out.parsed->options)
            got.emplace_back(g.id, g.value);
        EXPECT_EQ(got, c.options);
        EXPECT_EQ(out.parsed->operands, c.operands);
    }
    // Where "--" ended the options: a "-" after it is a file's name.
    auto dashes = run({ "-", "a", "--", "-" });
    ASSERT_TRUE(dashes.parsed);
    // afterDashes counts the operands that came before "--": here - and a, so the final - is
    // operand 2 and names a file.
    EXPECT_EQ(dashes.parsed->afterDashes, 2u);
    // With no real "--", afterDashes equals the operand count: --log takes "--" as its value,
    // which leaves the single operand -.
    EXPECT_EQ(run({ "-", "--log", "--" }).parsed->afterDashes, 1u); // "--" as a value ends nothing
}

TEST(ProgramArguments, MistakesAreNamedWithTheHelpHint)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        { { "--nope" }, "unknown option --nope (see 'prog --help')" },
        { { "-rx" }, "unknown option -x (see 'prog --help')" },
        { { "--log" }, "--log needs a value (see 'prog --help')" },
        { { "a", "-f" }, "-f needs a value (see 'prog --help')" },
        { { "--recursive=yes" }, "--recursive takes no value (see 'prog --help')" },
    };
    // A bad letter inside a bundle is reported alone (-x from -rx), and an option that takes no
    // value is refused when given one with =.
    for (const auto& c : cases) {
        auto out = run(c.args);
        EXPECT_FALSE(out.parsed);
        EXPECT_EQ(out.error, c.error);
    }
}

TEST(ProgramArguments, RepeatedOptionsKeepEveryValueAndTheLastWins)
{
    // Each occurrence of a repeated option is kept, in command-line order.
    auto out = run({ "--exclude=*.iso", "--log=a", "--exclude", ".git", "--log=b" });
    ASSERT_TRUE(out.parsed);
    EXPECT_EQ(out.parsed->all(Exclude), (std::vector<std::string> { "*.iso", ".git" }));
    // last gives the latest value, b; for an option never given it gives nothing, which tests
    // false.
    EXPECT_EQ(out.parsed->last(Log), "b");
    EXPECT_FALSE(out.parsed->last(File));
    EXPECT_TRUE(out.parsed->has(Log));
    EXPECT_FALSE(out.parsed->has(Help));
}

} // namespace vz::arguments

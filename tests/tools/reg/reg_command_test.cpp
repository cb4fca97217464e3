/*
 * Tests the reg-style command against a SQLite-backed registry opened in a temporary folder per
 * test. Commands go through runRegCommand directly, checking exact output and exit codes for an
 * add, query and delete round trip and for malformed commands. The built vodazedad-reg program is
 * also run through a shell, pointed at the same folder by an environment variable, so the
 * fixture's registry reads what it wrote. A last test checks that an unprivileged user's writes to
 * a read-only database fail with a reason and change nothing.
 */
#include "tools/reg/reg_command.h"

#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vz::tools {

namespace {

class RegToolTest : public ::testing::Test {
protected:
    // Every command of a test runs against the fixture's one registry, so steps see each other's
    // writes.
    RegCommandOutcome run(std::vector<std::string> args) { return runRegCommand(*registry, args); }
    test::TempDir dir;
    // Declared after `dir`, so the folder exists before the registry is opened inside it; swapping
    // the two members would use the folder before its construction.
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
};

// Runs the installed program with a shell command line; answers its exit code and output.
std::pair<int, std::string> runProgram(const std::string& commandLine)
{
    std::string output;
    // stderr is merged into the pipe so error text shows in the answer; a failed popen answers -1
    // and no output.
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return { -1, {} };
    std::array<char, 256> buf;
    // fgets reads at most 255 characters a call, so a longer line arrives in pieces that are
    // simply concatenated.
    while (std::fgets(buf.data(), buf.size(), pipe))
        output += buf.data();
    int status = ::pclose(pipe);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

} // namespace

TEST_F(RegToolTest, AddQueryDeleteRoundTrip)
{
    const std::string key = "HKLM\\SOFTWARE\\vantrelo\\Vantrelo Vodazedad";
    // The steps depend on each other in order: the first query fails since nothing exists yet,
    // commands, hives, key paths, types and value names match regardless of case,
    // HKEY_CURRENT_USER equals HKCU, a dword prints as hex, and a second delete of the same value
    // fails.
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } steps[] = {
        { { "query", key }, 1, "" },
        { { "add", key, "/v", "AppDir", "/t", "REG_SZ", "/d", "/opt/vodazedad/" }, 0, "AppDir set in " + key + "\n" },
        { { "ADD", key, "/v", "Level", "/t", "reg_dword", "/d", "0x10", "/f" }, 0, "Level set in " + key + "\n" },
        { { "query", "hklm\\software\\VANTRELO\\Vantrelo Vodazedad" }, 0, "    AppDir    REG_SZ    /opt/vodazedad/\n    Level    REG_DWORD    0x10\n" },
        { { "query", key, "/v", "appdir" }, 0, "    appdir    REG_SZ    /opt/vodazedad/\n" },
        { { "delete", key, "/v", "Level" }, 0, "Level removed from " + key + "\n" },
        { { "delete", key, "/v", "Level" }, 1, "" },
        { { "query", key, "/v", "Level" }, 1, "" },
        { { "add", "HKCU\\Software\\Vantrelo\\Vantrelo VodaZedad\\Settings", "/v", "SigPath", "/t", "REG_SZ", "/d", "http://updates.example/vdf" }, 0,
            "SigPath set in HKCU\\Software\\Vantrelo\\Vantrelo VodaZedad\\Settings\n" },
        { { "query", "HKEY_CURRENT_USER\\Software\\Vantrelo\\Vantrelo VodaZedad\\Settings" }, 0, "    SigPath    REG_SZ    http://updates.example/vdf\n" },
    };
    for (const auto& s : steps) {
        auto outcome = run(s.args);
        // The error text is printed only when the exit code differs, to show why.
        EXPECT_EQ(outcome.exitCode, s.exitCode) << s.args[0] << " " << outcome.err;
        EXPECT_EQ(outcome.out, s.out) << s.args[0];
    }
}

TEST_F(RegToolTest, BadCommandsSayWhy)
{
    const std::string key = "HKLM\\SOFTWARE\\x";
    // In order: no key, an unsupported hive, an unsupported type, a non-number dword, 0x100000000
    // (2^32, one past 32 bits), no /d, /v without a name, an unknown command.
    std::vector<std::vector<std::string>> bad = {
        { "query" },
        { "query", "HKCR\\x" },
        { "add", key, "/v", "n", "/t", "REG_BINARY", "/d", "00" },
        { "add", key, "/v", "n", "/t", "REG_DWORD", "/d", "twelve" },
        { "add", key, "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000" },
        { "add", key, "/v", "n", "/t", "REG_SZ" },
        { "add", key, "/v" },
        { "rename", key },
    };
    for (const auto& args : bad) {
        auto outcome = run(args);
        EXPECT_NE(outcome.exitCode, 0) << args[0];
        EXPECT_NE(outcome.err.find("vodazedad-reg: "), std::string::npos) << args[0];
    }
    // None of the failing adds may have created the key.
    EXPECT_FALSE(registry->openKey(Hive::LocalMachine, "SOFTWARE\\x", KeyAccess::Read).ok());
}

TEST_F(RegToolTest, InstalledProgramReadsAndWritesBothHives)
{
    std::string tool = test::builtAppDir() + "vodazedad-reg";
    // The child process finds its registry through this variable, in the folder the fixture's
    // registry also uses.
    std::string env = "VODAZEDAD_REGISTRY_DIR='" + dir.path() + "' ";
    auto add = runProgram(env + tool + " add 'HKLM\\SOFTWARE\\vantrelo\\Vantrelo Vodazedad' /v GuardActive /t REG_SZ /d 0");
    EXPECT_EQ(add.first, 0) << add.second;
    auto addUser = runProgram(env + tool + " add 'HKCU\\Software\\Vantrelo\\Vantrelo VodaZedad\\Options' /v Action /t REG_DWORD /d 2");
    EXPECT_EQ(addUser.first, 0) << addUser.second;
    auto q = runProgram(env + tool + " query 'HKLM\\SOFTWARE\\vantrelo\\Vantrelo Vodazedad'");
    EXPECT_EQ(q.first, 0);
    // Only the machine hive's value is listed; the user hive's Action lives elsewhere.
    EXPECT_EQ(q.second, "    GuardActive    REG_SZ    0\n");
    // What the program wrote, the registry reads.
    auto key = registry->openKey(Hive::CurrentUser, "Software\\Vantrelo\\Vantrelo VodaZedad\\Options", KeyAccess::Read);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ((*key)->query("Action"), RegValue::dword(2));
}

TEST_F(RegToolTest, ARefusedWriteSaysWhyAndFails)
{
    // Value 1 is written first as the test's own user.
    ASSERT_EQ(run({ "add", "HKLM\\SOFTWARE\\x", "/v", "a", "/t", "REG_SZ", "/d", "1" }).exitCode, 0);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("machine.db").c_str(), 0644);
    std::string folder = dir.path();
    // The closure runs as an unprivileged user and answers true only when both the add and the
    // delete exit 1 naming "not permitted", the database being writable by its owner alone.
    bool refused = test::runAsUnprivileged([&] {
        auto loc = platform::RegistryLocation::inFolder(folder);
        auto reg = platform::openRegistry(loc);
        auto outcome = runRegCommand(*reg, { "add", "HKLM\\SOFTWARE\\x", "/v", "a", "/t", "REG_SZ", "/d", "2" });
        auto del = runRegCommand(*reg, { "delete", "HKLM\\SOFTWARE\\x", "/v", "a" });
        return outcome.exitCode == 1 && outcome.err.find("not permitted") != std::string::npos && del.exitCode == 1
            && del.err.find("not permitted") != std::string::npos;
    });
    EXPECT_TRUE(refused);
    // The refused writes left the first value as it was.
    EXPECT_EQ(run({ "query", "HKLM\\SOFTWARE\\x", "/v", "a" }).out, "    a    REG_SZ    1\n");
}

} // namespace vz::tools

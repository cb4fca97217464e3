/*
 * Checks the unit text systemdUnitText builds from a ServiceDefinition and the file
 * SystemdServiceManager writes into a temporary unit folder. It also checks the systemctl command
 * lines the manager issues through a RecordingCommandRunner. That runner records each command as
 * one string and returns the exit code set for it in exitCodes; a command with no entry succeeds,
 * as the first lifecycle test shows. The fixture gives each test its own folder and runner. The
 * last two tests check that bad input is answered with an errno code before any file is written or
 * command run.
 */
#include "platform/services/systemd_service_manager.h"

#include "platform/services/systemd_unit.h"
#include "tests/platform/services/recording_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace vz::platform {

namespace {

// The description, program, arguments and environment hold blanks, quotes, backslashes, '%', '$',
// a tab, an empty word and ';', so one definition exercises every quoting rule of the unit writer.
ServiceDefinition guard()
{
    ServiceDefinition s;
    s.name = "zuZozuz";
    s.displayName = "zuZozuz Service";
    s.description = "Vantrelo Vodazedad Realtime Guard 100%";
    s.program = "/opt/vantrelo dir/QelAVSrv";
    s.arguments = { "-run", "two words", "quote\"back\\slash", "50%", "$HOME", "tab\there", "", ";" };
    s.environment = { "LANG=C.UTF-8", "GREETING=hello \"world\" 5%", "PATHS=$PATH" };
    s.after = { "QelAVMon", "network" };
    return s;
}

// Members initialise in declaration order, so dir and runner exist before manager takes dir.path()
// and runner.
class SystemdServices : public ::testing::Test {
protected:
    // Expected command strings are built from this prefix, so they follow whatever path the
    // manager uses.
    const std::string tool = SystemdServiceManager::Tool;
    test::TempDir dir;
    test::RecordingCommandRunner runner;
    SystemdServiceManager manager { dir.path(), runner };
    // Where install writes the unit for the name "zuZozuz": "<name>.service" inside the unit
    // folder.
    const std::string unit = dir.file("zuZozuz.service");
};

} // namespace

// '%' becomes "%%" everywhere, while '$' is doubled in ExecStart ("$$HOME") but left alone in
// Environment ("$PATH"). Every ExecStart word, the program included, is double-quoted, with '"'
// and '\' escaped by a backslash and the tab written as \x09. Each After name gets ".service" and
// a line of its own.
TEST(SystemdUnit, QuotesArgumentsAndEnvironmentBySystemdsRules)
{
    auto text = systemdUnitText(guard());
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text,
        "[Unit]\n"
        "Description=Vantrelo Vodazedad Realtime Guard 100%%\n"
        "After=QelAVMon.service\n"
        "After=network.service\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "ExecStart=\"/opt/vantrelo dir/QelAVSrv\" \"-run\" \"two words\" \"quote\\\"back\\\\slash\" \"50%%\" \"$$HOME\" \"tab\\x09here\" \"\" \";\"\n"
        "Environment=\"LANG=C.UTF-8\"\n"
        "Environment=\"GREETING=hello \\\"world\\\" 5%%\"\n"
        "Environment=\"PATHS=$PATH\"\n"
        "Restart=on-failure\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n");

    // A description ending in a backslash would be read by systemd as continuing onto the next
    // line, so it is refused with EINVAL.
    ServiceDefinition s = guard();
    s.description = "ends in a continuation \\";
    auto bad = systemdUnitText(s);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, EINVAL);
}

// Sandbox settings follow Restart= in the order given, with their words unquoted and joined by
// single blanks. A leading '-' as in "-/boot" passes through unchanged.
TEST(SystemdUnit, WritesTheSandboxAsTheServiceAsksForIt)
{
    ServiceDefinition s;
    s.name = "QelAVMon";
    s.description = "daemon";
    s.program = "/opt/vodazedad/QelAVMon";
    s.sandbox = { { "NoNewPrivileges", { "yes" } }, { "CapabilityBoundingSet", { "CAP_SYS_ADMIN", "CAP_DAC_READ_SEARCH" } },
        { "SystemCallFilter", { "@system-service", "fanotify_init" } }, { "ReadWritePaths", { "-/boot" } } };
    auto text = systemdUnitText(s);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text,
        "[Unit]\n"
        "Description=daemon\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "ExecStart=\"/opt/vodazedad/QelAVMon\"\n"
        "Restart=on-failure\n"
        "NoNewPrivileges=yes\n"
        "CapabilityBoundingSet=CAP_SYS_ADMIN CAP_DAC_READ_SEARCH\n"
        "SystemCallFilter=@system-service fanotify_init\n"
        "ReadWritePaths=-/boot\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n");

    // A word that would need quoting is refused, never written.
    s.sandbox.push_back({ "ReadWritePaths", { "/srv/a b" } });
    // The added word "/srv/a b" holds a blank, which unquoted output cannot carry.
    auto bad = systemdUnitText(s);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, EINVAL);
}

// Follows one service through install, start, stop, query and remove, checking each systemctl line
// and the unit file on disk.
TEST_F(SystemdServices, CommandLinesOfEveryCall)
{
    ASSERT_TRUE(manager.install(guard()).ok());
    EXPECT_EQ(test::readAll(unit), *systemdUnitText(guard()));
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so the written
    // file must be exactly 0644.
    struct stat st {};
    ASSERT_EQ(::stat(unit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // daemon-reload comes before enable. enable appears because guard() leaves startAtBoot at its
    // default, which the last step shows matters.
    EXPECT_EQ(runner.commands, (std::vector<std::string> { tool + " daemon-reload", tool + " enable --quiet zuZozuz.service" }));

    runner.commands.clear();
    ASSERT_TRUE(manager.start("zuZozuz").ok());
    ASSERT_TRUE(manager.stop("zuZozuz").ok());
    // No exit code is set for is-active, so it succeeds and query reports Running. Exit code 3,
    // set next, turns the same query into Stopped.
    EXPECT_EQ(*manager.query("zuZozuz"), ServiceState::Running);
    runner.exitCodes[tool + " is-active --quiet zuZozuz.service"] = 3;
    EXPECT_EQ(*manager.query("zuZozuz"), ServiceState::Stopped);
    // remove disables first and reloads afterwards, and it deletes the unit file, as the exists
    // check below confirms.
    ASSERT_TRUE(manager.remove("zuZozuz").ok());
    EXPECT_EQ(runner.commands, (std::vector<std::string> {
        tool + " start zuZozuz.service",
        tool + " stop --no-block zuZozuz.service",
        tool + " is-active --quiet zuZozuz.service",
        tool + " is-active --quiet zuZozuz.service",
        tool + " disable --quiet zuZozuz.service",
        tool + " daemon-reload",
    }));
    EXPECT_FALSE(std::filesystem::exists(unit));

    // Not started at boot: not enabled.
    runner.commands.clear();
    // With startAtBoot false, install only reloads; nothing is enabled.
    ServiceDefinition s = guard();
    s.startAtBoot = false;
    ASSERT_TRUE(manager.install(s).ok());
    EXPECT_EQ(runner.commands, std::vector<std::string> { tool + " daemon-reload" });
}

// Without a unit file, query, start and remove answer from its absence alone. stop still calls
// systemctl, and its exit code 5 counts as success there.
TEST_F(SystemdServices, UnknownTwiceAndFailedCommands)
{
    // Nothing installed: no systemctl needed to tell, except for stop.
    EXPECT_EQ(*manager.query("zuZozuz"), ServiceState::NotInstalled);
    EXPECT_EQ(manager.start("zuZozuz").error().code, ENOENT);
    EXPECT_EQ(manager.remove("zuZozuz").error().code, ENOENT);
    EXPECT_TRUE(runner.commands.empty());
    runner.exitCodes[tool + " stop --no-block zuZozuz.service"] = 5;
    EXPECT_TRUE(manager.stop("zuZozuz").ok());

    ASSERT_TRUE(manager.install(guard()).ok());
    runner.commands.clear();
    // A second install under the same name is refused with EEXIST, even with a different program.
    // The first unit stays byte for byte and no command runs.
    ServiceDefinition other = guard();
    other.program = "/bin/sh";
    EXPECT_EQ(manager.install(other).error().code, EEXIST);
    EXPECT_EQ(test::readAll(unit), *systemdUnitText(guard()));
    EXPECT_TRUE(runner.commands.empty());

    // A refusing systemctl is an error, never success.
    EXPECT_FALSE(manager.stop("zuZozuz").ok());
    runner.exitCodes[tool + " start zuZozuz.service"] = 1;
    EXPECT_FALSE(manager.start("zuZozuz").ok());
    // When disable fails, remove stops there and the unit file is left in place.
    runner.exitCodes[tool + " disable --quiet zuZozuz.service"] = 1;
    EXPECT_FALSE(manager.remove("zuZozuz").ok());
    EXPECT_TRUE(std::filesystem::exists(unit));
}

// An environment name holding a blank is refused, as is an After entry with a newline that would
// start a new unit line. So is a service name starting with '-' that systemctl could read as an
// option.
TEST_F(SystemdServices, BadNamesAndFieldsWriteAndRunNothing)
{
    ServiceDefinition s = guard();
    s.environment.push_back("BAD NAME=x");
    EXPECT_EQ(manager.install(s).error().code, EINVAL);
    s = guard();
    s.after.push_back("x.service\nExecStartPre=/bin/sh");
    EXPECT_EQ(manager.install(s).error().code, EINVAL);
    s = guard();
    s.name = "-zuZozuz";
    EXPECT_EQ(manager.install(s).error().code, EINVAL);
    // The other calls refuse names that are empty, option-like, hold a slash or a newline, or
    // already end in ".service".
    for (std::string_view bad : { "", "--now", "a/b", "a.service", "a\nb" }) {
        EXPECT_EQ(manager.remove(bad).error().code, EINVAL) << bad;
        EXPECT_EQ(manager.start(bad).error().code, EINVAL) << bad;
        EXPECT_EQ(manager.stop(bad).error().code, EINVAL) << bad;
        EXPECT_EQ(manager.query(bad).error().code, EINVAL) << bad;
    }
    EXPECT_TRUE(runner.commands.empty());
    // A distance of 0 from the directory iterator means the unit folder is still empty.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

} // namespace vz::platform

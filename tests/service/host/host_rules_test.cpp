/*
 * Checks how the service turns its command line into an action and how it decides who may send
 * commands and answer alerts. The action comes from the first argument alone, whatever its case.
 * `mayRun` lets root and members of the administrators group run every command, and lets others
 * run only a few. `mayChoose` lets an administrator make any alert choice, while a plain user's
 * right depends on who opened the file and who owns it.
 */
#include "common/service_command.h"
#include "service/host/command_permissions.h"
#include "service/host/service_command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace vz::service {
namespace {

TEST(ServiceCommandLine, TheFirstArgumentChoosesInAnyCase)
{
    struct Case {
        std::vector<const char*> argv;
        ServiceCommandLine expected;
    };
    // The prefix and the whole word must match. "install" without a dash is taken as Run,
    // "-installs" gives Nothing, and with "-remove -install" only the first argument counts.
    const Case cases[] = {
        { { "QelAVSrv" }, ServiceCommandLine::Run },
        { { "QelAVSrv", "-INSTALL" }, ServiceCommandLine::Install },
        { { "QelAVSrv", "/install" }, ServiceCommandLine::Install },
        { { "QelAVSrv", "-Remove" }, ServiceCommandLine::Remove },
        { { "QelAVSrv", "/foo" }, ServiceCommandLine::Nothing },
        { { "QelAVSrv", "-" }, ServiceCommandLine::Nothing },
        { { "QelAVSrv", "-installs" }, ServiceCommandLine::Nothing },
        { { "QelAVSrv", "install" }, ServiceCommandLine::Run },
        { { "QelAVSrv", "-remove", "-install" }, ServiceCommandLine::Remove },
        { { "QelAVSrv", "--help" }, ServiceCommandLine::Help },
        { { "QelAVSrv", "-h" }, ServiceCommandLine::Help },
        { { "QelAVSrv", "--version" }, ServiceCommandLine::Version },
        { { "QelAVSrv", "-V" }, ServiceCommandLine::Version },
        { { "QelAVSrv", "--helpme" }, ServiceCommandLine::Nothing },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseServiceCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), c.expected) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
}

TEST(CommandPermissions, ProtectionIsTheAdministratorsAndTheRestAnyones)
{
    constexpr std::uint32_t kAdmins = 1500;
    const CommandSender root { 0, 0, 10, {} };
    const CommandSender member { 1000, 1000, 11, { 27, kAdmins } };
    // Having the administrators group as primary gid counts the same as having it among the extra
    // groups.
    const CommandSender primaryMember { 1001, kAdmins, 12, {} };
    const CommandSender user { 1002, 1002, 13, { 27 } };
    // Covers codes 0 to 10. Only the three listed codes are open to anyone.
    for (std::uint32_t code = 0; code <= 10; ++code) {
        const bool anyone = code == service_command::NotifyWindow || code == service_command::SchedulesChanged
            || code == service_command::GuardStatus;
        EXPECT_TRUE(mayRun(code, root, kAdmins)) << code;
        EXPECT_TRUE(mayRun(code, member, kAdmins)) << code;
        EXPECT_TRUE(mayRun(code, primaryMember, kAdmins)) << code;
        EXPECT_EQ(mayRun(code, user, kAdmins), anyone) << code;
        // Without the group only root changes protection.
        EXPECT_EQ(mayRun(code, member, std::nullopt), anyone) << code;
        EXPECT_TRUE(mayRun(code, root, std::nullopt)) << code;
    }
}

// The alert's choice is carried out as root: a plain user decides only about their own
// program's open and their own file.
TEST(CommandPermissions, AnAlertsChoiceIsAPlainUsersOnlyForTheirOwnOpenAndFile)
{
    constexpr std::uint32_t kAdmins = 1500;
    const CommandSender ann { 1000, 1000, 20, {} };
    const CommandSender admin { 1000, 1000, 21, { kAdmins } }; // ann in the group
    struct Case {
        AlertChoice choice;
        std::optional<std::uint32_t> opener;
        std::uint32_t owner;
        bool annMay;
    };
    const Case cases[] = {
        { AlertChoice::BlockAccess, 0, 0, true },
        { AlertChoice::Ignore, 1000, 0, true },
        { AlertChoice::Ignore, 0, 1000, false },          // root's program
        { AlertChoice::Ignore, std::nullopt, 1000, false }, // an opener no longer known
        { AlertChoice::Delete, 0, 1000, true },
        { AlertChoice::Delete, 1000, 0, false },          // root's file
        { AlertChoice::RepairFile, 1000, 1000, true },
        { AlertChoice::RepairFile, 1000, 1002, false },   // another user's file
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mayChoose(c.choice, ann, c.opener, c.owner, kAdmins), c.annMay) << static_cast<int>(c.choice) << " " << c.owner;
        EXPECT_TRUE(mayChoose(c.choice, admin, c.opener, c.owner, kAdmins));
        // Without a group, admin (uid 1000) gets the same answers as ann.
        EXPECT_EQ(mayChoose(c.choice, admin, c.opener, c.owner, std::nullopt), c.annMay) << "without the group nobody is an administrator";
    }
}

} // namespace
} // namespace vz::service

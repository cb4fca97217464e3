/*
 * Tests the administrator rule and this process's identity. isAdministrator is checked against a
 * table of users and an optional administrators group id, and processIdentity against the kernel's
 * effective ids. As root, processIsAdministrator must hold, while a closure run through
 * runAsUnprivileged must see a non-root identity that is no administrator.
 */
#include "platform/processes/process_identity.h"

#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vz::platform {
namespace {

TEST(Administrators, RootAndTheGroupsMembersOnly)
{
    constexpr std::uint32_t group = 4242;
    struct Case {
        const char* who;
        UserIdentity user;
        std::optional<std::uint32_t> administrators;
        bool administrator;
    };
    // Per the expected results, uid 0 is an administrator with or without the group. Membership
    // counts whether the group is primary or supplementary. When the machine has no such group,
    // holding the same number grants nothing.
    const Case cases[] = {
        { "root", { 0, 0, {} }, group, true },
        { "root on a machine without the group", { 0, 0, {} }, std::nullopt, true },
        { "the group as primary group", { 1000, group, { 1000 } }, group, true },
        { "the group among the others", { 1000, 1000, { 27, group, 100 } }, group, true },
        { "another user", { 1000, 1000, { 27, 100 } }, group, false },
        { "a user with the group's number but no group on the machine", { 1000, group, { group } }, std::nullopt, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAdministrator(c.user, c.administrators), c.administrator) << c.who;
}

TEST(Administrators, ThisProcessIsWhoTheKernelSays)
{
    const UserIdentity self = processIdentity();
    EXPECT_EQ(self.uid, ::geteuid());
    EXPECT_EQ(self.gid, ::getegid());
    // Whatever user runs the test, the process-level answer must equal the rule applied to its own
    // identity and the machine's group id.
    EXPECT_EQ(processIsAdministrator(), isAdministrator(self, administratorsGroupId()));
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "the rest needs root";
    EXPECT_TRUE(processIsAdministrator());
    // nobody with no supplementary groups is no administrator (nor in the machine's group).
    EXPECT_TRUE(vz::test::runAsUnprivileged([] {
        const UserIdentity nobody = processIdentity();
        return nobody.uid != 0 && !processIsAdministrator();
    }));
}

} // namespace
} // namespace vz::platform

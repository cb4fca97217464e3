/*
 * Checks how the runtime folder and the guard's roots are taken from environment variables. Each
 * case sets a variable, reads the result and then puts the variable back.
 */
#include "common/environment.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

namespace vz {

TEST(Environment, RuntimeFolderDefaultsAndRelocates)
{
    {
        // ScopedEnv sets the variable for this block only; an empty value must fall back to the
        // default folder.
        test::ScopedEnv env(environment::RuntimeDirVariable, "");
        EXPECT_EQ(environment::runtimeFolder(), "/run/vodazedad");
    }
    {
        test::ScopedEnv env(environment::RuntimeDirVariable, "/tmp/vz-run//");
        // Trailing slashes are trimmed, doubled ones included.
        EXPECT_EQ(environment::runtimeFolder(), "/tmp/vz-run");
    }
}

} // namespace vz

namespace vz::environment {
namespace {

// The guard's safety net for tests and benchmarks: only the file systems they mounted.
TEST(GuardRoots, MountPointsAtOrBelowTheRootsOnly)
{
    const std::vector<std::string> roots { "/tmp/vz-a", "/mnt/b" };
    struct Case {
        const char* mountPoint;
        bool within;
    };
    // A root matches itself and paths below it only at a slash boundary: /tmp/vz-ab shares the
    // prefix /tmp/vz-a but lies outside it.
    const Case cases[] = {
        { "/tmp/vz-a", true }, { "/tmp/vz-a/inner", true }, { "/mnt/b", true }, { "/tmp/vz-ab", false },
        { "/tmp", false }, { "/", false }, { "/home", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(withinGuardRoots(c.mountPoint, roots), c.within) << c.mountPoint;
    EXPECT_TRUE(withinGuardRoots("/", {})) << "without roots every drive may be watched";

    ::setenv(GuardRootsVariable, "/tmp/vz-a/::/mnt/b//:", 1);
    // The variable is a colon-separated list; empty entries are dropped and trailing slashes
    // trimmed, which leaves the same two roots.
    EXPECT_EQ(guardRoots(), roots);
    ::setenv(GuardRootsVariable, "", 1);
    EXPECT_TRUE(guardRoots().empty());
    ::unsetenv(GuardRootsVariable);
}

} // namespace
} // namespace vz::environment

#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vz::test {

enum class IsolatedOutcome { Passed, Failed, Unavailable };

// Runs `body` in a forked child with a mount namespace of its own (every mount made
// private, so nothing reaches the machine's) and a fresh tmpfs mounted at the folder it
// is given. The body uses the usual EXPECT/ASSERT macros; their failures are printed by
// the child and make the outcome Failed. A child still running after `limit` is killed.
// Unavailable: the machine gives no CAP_SYS_ADMIN (not root, or a container without it).
IsolatedOutcome runWithPrivateTmpfs(const std::function<void(const std::string& root)>& body,
    std::chrono::seconds limit = std::chrono::seconds(120));

} // namespace vz::test

// Runs the body as above inside a test; skips the test with the reason when the
// machine cannot make the namespace.
#define VZ_WITH_PRIVATE_TMPFS(root, ...)                                                                  \
    do {                                                                                                  \
        const auto vz_outcome_ = ::vz::test::runWithPrivateTmpfs([&](const std::string& root) __VA_ARGS__); \
        if (vz_outcome_ == ::vz::test::IsolatedOutcome::Unavailable)                                      \
            GTEST_SKIP() << "needs CAP_SYS_ADMIN for a private mount namespace with a tmpfs (run as root)"; \
        EXPECT_EQ(vz_outcome_, ::vz::test::IsolatedOutcome::Passed) << "the isolated part failed (see above)"; \
    } while (0)

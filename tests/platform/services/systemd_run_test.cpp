// The command line that runs the signature update as a transient service of systemd.
#include "platform/services/systemd_run.h"

#include "common/guard_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace vz::platform {
namespace {

// Every value with a blank, '$' or ';' must come through as one argv entry. The program argument's
// '$' is doubled ("a b$c;d" becomes "a b$$c;d"), while the --setenv value keeps its single '$'.
// Each sandbox setting becomes one --property with its words joined by single blanks.
TEST(TransientService, WaitsPipesAndPassesSandboxEnvironmentAndArgumentsWhole)
{
    const std::vector<SandboxSetting> sandbox { { "ProtectSystem", { "strict" } },
        { "RestrictAddressFamilies", { "AF_UNIX", "AF_INET", "AF_INET6" } } };
    auto command = transientServiceCommand({ "/opt/vodazedad/vodazedad-update", "--from", "https://example.test/a b$c;d", "--now" },
        "Vantrelo Vodazedad signature update", sandbox, { "VODAZEDAD_REGISTRY_DIR=/tmp/r e$g" });
    // ASSERT ends the test here, so the failed result is never dereferenced below.
    ASSERT_TRUE(command.ok()) << command.error().text();
    EXPECT_EQ(*command,
        (std::vector<std::string> { "/usr/bin/systemd-run", "--wait", "--pipe", "--collect", "--quiet", "--service-type=exec",
            "--description=Vantrelo Vodazedad signature update", "--property=ProtectSystem=strict",
            "--property=RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "--setenv=VODAZEDAD_REGISTRY_DIR=/tmp/r e$g", "--",
            // One argument each, after "--" (an argument starting with '-' is never an
            // option of systemd-run); '$' doubled against systemd's expansion.
            "/opt/vodazedad/vodazedad-update", "--from", "https://example.test/a b$$c;d", "--now" }));
}

// RestrictAddressFamilies is compared word by word across the three sandboxes, then checked again
// as transientServiceCommand renders it.
TEST(TransientService, TheUpdatesSandboxIsTheOnlyOneWithInternetSockets)
{
    // Returns the words of the sandbox's RestrictAddressFamilies setting. A sandbox without one
    // yields the marker "(every family)", so it fails the equality checks instead of matching an
    // empty list.
    auto families = [](const std::vector<SandboxSetting>& sandbox) {
        auto found = std::find_if(sandbox.begin(), sandbox.end(), [](const auto& s) { return s.name == "RestrictAddressFamilies"; });
        return found == sandbox.end() ? std::vector<std::string> { "(every family)" } : found->words;
    };
    // The guard service and the interception daemon may open AF_UNIX sockets and nothing else.
    EXPECT_EQ(families(guardServiceSandbox()), std::vector<std::string> { "AF_UNIX" });
    EXPECT_EQ(families(interceptionDaemonSandbox()), std::vector<std::string> { "AF_UNIX" });
    const auto update = families(signatureUpdateSandbox());
    EXPECT_NE(std::find(update.begin(), update.end(), "AF_INET"), update.end());
    EXPECT_NE(std::find(update.begin(), update.end(), "AF_INET6"), update.end());

    // Passing the update's own sandbox shows the exact word order carried into the property:
    // AF_UNIX AF_NETLINK AF_INET AF_INET6.
    auto command = transientServiceCommand({ "/opt/vodazedad/vodazedad-update" }, "update", signatureUpdateSandbox(), {});
    ASSERT_TRUE(command.ok()) << command.error().text();
    EXPECT_NE(std::find(command->begin(), command->end(), "--property=RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6"),
        command->end());
}

// Each case breaks one input, and every one must fail with EINVAL rather than produce a command.
TEST(TransientService, WhatCannotBePassedSafelyIsRefused)
{
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::vector<SandboxSetting> sandbox;
        std::vector<std::string> environment;
    };
    // The cases are an empty argv and a program path that is not absolute. They also cover a
    // newline in an argument, and a quote or blank inside a sandbox word, which would split when
    // words are joined by blanks. The last is an environment entry with nothing before '='.
    const Case cases[] = {
        { "no program", {}, {}, {} },
        { "relative program", { "vodazedad-update" }, {}, {} },
        { "line end in an argument", { "/bin/u", "a\nb" }, {}, {} },
        { "quote in a sandbox word", { "/bin/u" }, { { "ReadWritePaths", { "\"/a\"" } } }, {} },
        { "blank in a sandbox word", { "/bin/u" }, { { "ReadWritePaths", { "/a /b" } } }, {} },
        { "environment without a name", { "/bin/u" }, {}, { "=x" } },
    };
    for (const auto& c : cases) {
        auto command = transientServiceCommand(c.argv, "update", c.sandbox, c.environment);
        // ASSERT stops before command.error() is read from a result that succeeded.
        ASSERT_FALSE(command.ok()) << c.what;
        EXPECT_EQ(command.error().code, EINVAL) << c.what;
    }
}

} // namespace
} // namespace vz::platform

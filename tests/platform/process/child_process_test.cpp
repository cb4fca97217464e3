// Programs run beside ours: waited for with their complaints, bounded in time, or left
// running and polled.
#include "platform/process/child_process.h"
#include "platform/process/definitions_compiler_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vz::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, RunsWaitsAndKeepsWhatTheChildComplained)
{
    // Standard error is kept and standard output dropped. Exit code 3 comes back as a value, not
    // as an error.
    auto ran = runCapturingErrors({ "/bin/sh", "-c", "echo note >&2; echo out; echo 'the real reason' >&2; exit 3" }, 10s);
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->exitCode, 3);
    EXPECT_EQ(ran->errorOutput, "note\nthe real reason\n") << "standard output is not kept";

    // Only the last 16 KiB of a talkative child.
    auto loud = runCapturingErrors({ "/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x >&2; echo end >&2" }, 10s);
    ASSERT_TRUE(loud);
    // The 100000 bytes of x plus "end\n" exceed 16 KiB, so only the last 16384 bytes are kept,
    // ending with the tail.
    EXPECT_EQ(loud->errorOutput.size(), 16u * 1024);
    EXPECT_TRUE(loud->errorOutput.ends_with("xend\n"));

    auto missing = runCapturingErrors({ "/nonexistent/program" }, 10s);
    ASSERT_FALSE(missing);
    // A program that cannot be started is an error that names the failing call.
    EXPECT_EQ(missing.error().call, "execve");

    const auto started = std::chrono::steady_clock::now();
    // sleep 60 under a 1 s limit is stopped; the 30 s bound checks that the run did not wait for
    // the sleep to end.
    auto endless = runCapturingErrors({ "/bin/sleep", "60" }, 1s);
    ASSERT_FALSE(endless);
    EXPECT_NE(endless.error().text().find("stopped after 1 s"), std::string::npos) << endless.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(ChildProcess, ARunningChildIsPolledUntilItEnds)
{
    auto child = RunningChild::start({ "/bin/sh", "-c", "sleep 0.3; exit 4" });
    ASSERT_TRUE(child) << child.error().text();
    // poll gives no value while the child runs.
    EXPECT_FALSE(child->poll()) << "still running";
    std::optional<int> code;
    // Polls every 20 ms, up to 200 times (about 4 s), for a child that ends after 0.3 s.
    for (int i = 0; i < 200 && !code; ++i) {
        std::this_thread::sleep_for(20ms);
        code = child->poll();
    }
    EXPECT_EQ(code, 4);
    // Once the exit code has been returned, poll gives nothing more.
    EXPECT_FALSE(child->poll()) << "reaped once";
    EXPECT_FALSE(RunningChild::start({ "/nonexistent/program" }));
}

// The definitions compiler as the update runs it: its last complaint is the reason.
TEST(ProgramDefinitionsCompiler, ReportsTheCompilersReason)
{
    test::TempDir folder;
    folder.write("broken.ndb", "no signature line\n");
    // detail is expected to name the broken file and to stay on a single line.
    ProgramDefinitionsCompiler compiler(test::builtAppDir() + "vodazedad-vdf");
    auto failed = compiler.compile(folder.path(), folder.file("out.VDF"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().detail.find("broken.ndb"), std::string::npos) << failed.error().detail;
    EXPECT_EQ(failed.error().detail.find('\n'), std::string::npos);

    // The same file with a valid line compiles, and the output starts with the expected header.
    folder.write("broken.ndb", "Vz-Test.Fine:0:*:0011223344556677\n");
    EXPECT_TRUE(compiler.compile(folder.path(), folder.file("out.VDF")));
    EXPECT_TRUE(test::readAll(folder.file("out.VDF")).starts_with("VZVDF"));
}

} // namespace
} // namespace vz::platform

/*
 * Tests the manager that keeps service definitions as files in a definitions folder, runs them
 * with start-stop-daemon, and keeps pid and log files in a state folder. The fixture gives each
 * test temporary folders and a script that records its environment and arguments beside itself and
 * then sleeps. Some tests run real services. Others use RecordingCommandRunner to see exact
 * command lines and feed chosen exit codes. Install writes a file, start and stop go through the
 * tool, and query combines the pid file with the tool's status. Names, definition files and folder
 * owners and modes are checked before any command runs.
 */
#include "platform/services/start_stop_daemon_service_manager.h"

#include "common/environment.h"
#include "tests/platform/services/recording_command_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Real services in temporary folders. The test process is the subreaper of what
// start-stop-daemon puts in the background, so it reaps the stopped program (a
// zombie would still count as running) and kills whatever is left in TearDown.
class StartStopDaemonServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        definitions = dir.file("etc/services");
        state = dir.file("run/services");
        // The environment goes to <script>.env and one argument per line to <script>.args. exec
        // then replaces the shell with sleep, so the recorded pid is the program's.
        script = dir.write("guard.sh", "#!/bin/sh\nenv > \"$0.env\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec sleep 300\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        // Kills whatever each pid file names; pidOf gives 0 when the file is missing or empty, and
        // nothing is sent then.
        for (const auto& name : { "zuZozuz", "QelAVMon" }) {
            pid_t pid = pidOf(name);
            if (pid > 0)
                ::kill(pid, SIGKILL);
        }
        // Up to 500 rounds 10 ms apart, about five seconds, for the killed programs to end and be
        // reaped.
        for (int i = 0; i < 500 && reapChildren() != ECHILD; ++i)
            ::usleep(10000);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Reaps exited children; ECHILD when there are none left.
    static int reapChildren()
    {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        return errno;
    }

    pid_t pidOf(const char* name) const
    {
        std::string text = test::readAll(state + "/" + name + ".pid");
        // std::stol reads the leading number and stops at the newline.
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }

    ServiceDefinition guard() const
    {
        ServiceDefinition s;
        s.name = "zuZozuz";
        s.displayName = "zuZozuz Service";
        s.description = "Vantrelo Vodazedad Realtime Guard";
        s.program = script;
        // "two words" and the empty argument check that each argument reaches the program as one
        // word.
        s.arguments = { "-run", "two words", "" };
        // The blank and the '$' must reach the program literally, neither split nor expanded.
        s.environment = { "VZ_SERVICE_MARK=a b$c", "LANG=C" };
        s.after = { "QelAVMon" };
        return s;
    }

    // Polls the state until it is `wanted`, reaping the stopped program meanwhile.
    ServiceState waitFor(StartStopDaemonServiceManager& m, ServiceState wanted)
    {
        ServiceState seen = ServiceState::NotInstalled;
        // 500 polls 10 ms apart, reaping at the start of each round.
        for (int i = 0; i < 500; ++i) {
            reapChildren();
            auto q = m.query("zuZozuz");
            EXPECT_TRUE(q.ok()) << q.error().text();
            // A failed query ends the wait with the last state seen; the expectation above has
            // already recorded the error.
            if (!q)
                return seen;
            seen = *q;
            if (seen == wanted)
                return seen;
            ::usleep(10000);
        }
        return seen;
    }

    test::TempDir dir;
    std::string definitions;
    std::string state;
    std::string script;
};

void writeFile(const std::string& path, const std::string& content)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    // Permission bits only. A path that cannot be stat'ed gives 0, which no expected mode equals.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST_F(StartStopDaemonServices, InstallStartQueryStopRemove)
{
    StartStopDaemonServiceManager m(definitions, state);
    ASSERT_EQ(*m.query("zuZozuz"), ServiceState::NotInstalled);
    // The sandbox is systemd's: this manager installs and starts the program without it.
    ServiceDefinition sandboxed = guard();
    // The sandbox entries are valid, so install must still accept them.
    sandboxed.sandbox = { { "ProtectSystem", { "strict" } }, { "PrivateTmp", { "yes" } } };
    auto installed = m.install(sandboxed);
    ASSERT_TRUE(installed.ok()) << installed.error().text();
    // install creates the definitions folder with mode 0755 and the file with mode 0644.
    EXPECT_EQ(modeOf(definitions), 0755u);
    EXPECT_EQ(modeOf(definitions + "/zuZozuz.service"), 0644u);
    EXPECT_EQ(*m.query("zuZozuz"), ServiceState::Stopped);

    auto started = m.start("zuZozuz");
    ASSERT_TRUE(started.ok()) << started.error().text();
    // start is what creates the state folder, with mode 0755.
    EXPECT_EQ(modeOf(state), 0755u);
    EXPECT_EQ(waitFor(m, ServiceState::Running), ServiceState::Running);

    // The program got its arguments and the definition's environment on top of ours.
    std::string env;
    // The script writes .env before .args, so once .args has content the environment file is
    // complete.
    for (int i = 0; i < 500 && test::readAll(script + ".args").empty(); ++i)
        ::usleep(10000);
    env = test::readAll(script + ".env");
    EXPECT_NE(env.find("VZ_SERVICE_MARK=a b$c\n"), std::string::npos) << env;
    EXPECT_NE(env.find("LANG=C\n"), std::string::npos) << env;
    // The manager adds the runtime folder variable to what the program receives.
    EXPECT_NE(env.find(std::string(environment::RuntimeDirVariable) + "="), std::string::npos) << env;
    // One argument per line, so the empty last argument shows as an empty final line.
    EXPECT_EQ(test::readAll(script + ".args"), "-run\ntwo words\n\n");

    // Starting a running service starts no second one.
    pid_t first = pidOf("zuZozuz");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(m.start("zuZozuz").ok());
    // A second start must leave the pid file naming the same process.
    EXPECT_EQ(pidOf("zuZozuz"), first);

    ASSERT_TRUE(m.stop("zuZozuz").ok());
    EXPECT_EQ(waitFor(m, ServiceState::Stopped), ServiceState::Stopped);
    // Stopped counts from its end; once reaped, it is gone.
    reapChildren();
    // Signal 0 only tests for existence, and it fails once the reaped pid is gone.
    EXPECT_NE(::kill(first, 0), 0);
    // Stopping a stopped service is success.
    EXPECT_TRUE(m.stop("zuZozuz").ok());

    ASSERT_TRUE(m.remove("zuZozuz").ok());
    EXPECT_EQ(*m.query("zuZozuz"), ServiceState::NotInstalled);
    EXPECT_FALSE(std::filesystem::exists(definitions + "/zuZozuz.service"));
    EXPECT_FALSE(std::filesystem::exists(state + "/zuZozuz.pid"));
}

TEST_F(StartStopDaemonServices, RemoveLeavesARunningServiceThatStopStillReaches)
{
    StartStopDaemonServiceManager m(definitions, state);
    ServiceDefinition sleeper;
    sleeper.name = "zuZozuz";
    sleeper.program = "/bin/sleep";
    sleeper.arguments = { "300" };
    ASSERT_TRUE(m.install(sleeper).ok());
    ASSERT_TRUE(m.start("zuZozuz").ok());
    ASSERT_EQ(waitFor(m, ServiceState::Running), ServiceState::Running);
    pid_t pid = pidOf("zuZozuz");
    ASSERT_GT(pid, 0);

    // remove deletes the definition but leaves the running process alone. stop still reaches it
    // through the pid file, which a running service keeps.
    ASSERT_TRUE(m.remove("zuZozuz").ok());
    EXPECT_EQ(*m.query("zuZozuz"), ServiceState::NotInstalled);
    EXPECT_EQ(::kill(pid, 0), 0);

    ASSERT_TRUE(m.stop("zuZozuz").ok());
    bool gone = false;
    // Polls for up to about five seconds, reaping each round, until signal 0 finds no process.
    for (int i = 0; i < 500 && !gone; ++i) {
        reapChildren();
        gone = ::kill(pid, 0) != 0;
        if (!gone)
            ::usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST_F(StartStopDaemonServices, TwiceInstalledUnknownAndBadNames)
{
    test::RecordingCommandRunner runner;
    // The recorder stands in for the tool; none of the calls below may run a command.
    StartStopDaemonServiceManager m(definitions, state, runner);
    ASSERT_TRUE(m.install(guard()).ok());
    std::string written = test::readAll(definitions + "/zuZozuz.service");
    ServiceDefinition other = guard();
    other.program = "/bin/sh";
    // A second install under the same name fails with EEXIST and leaves the first file byte for
    // byte.
    auto again = m.install(other);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(test::readAll(definitions + "/zuZozuz.service"), written);
    // Nothing of the refused install stays behind (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(definitions), {}), 1);

    // For a name never installed, remove and start give ENOENT, while stop succeeds and query says
    // NotInstalled.
    auto removed = m.remove("QelAVMon");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, ENOENT);
    auto started = m.start("QelAVMon");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, ENOENT);
    EXPECT_TRUE(m.stop("QelAVMon").ok());
    EXPECT_EQ(*m.query("QelAVMon"), ServiceState::NotInstalled);

    // A bad name fails with EINVAL in every call, before any file or command is touched.
    for (std::string_view bad : { "", "-x", "../zuZozuz", "zuZozuz.service", "a b" }) {
        for (auto r : { m.remove(bad), m.start(bad), m.stop(bad) }) {
            ASSERT_FALSE(r.ok()) << bad;
            EXPECT_EQ(r.error().code, EINVAL) << bad;
        }
        auto q = m.query(bad);
        ASSERT_FALSE(q.ok()) << bad;
        EXPECT_EQ(q.error().code, EINVAL) << bad;
    }
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(StartStopDaemonServices, ABadDefinitionWritesNothing)
{
    test::RecordingCommandRunner runner;
    StartStopDaemonServiceManager m(definitions, state, runner);
    ServiceDefinition s = guard();
    // The line end would add a program= line to the file, so the whole definition is refused
    // before the definitions folder is made.
    s.arguments.push_back("x\nprogram=/bin/sh");
    auto r = m.install(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EINVAL);
    s = guard();
    s.name = "../../etc/zuZozuz";
    // A path-like name is refused as well; not even the definitions folder is created.
    EXPECT_EQ(m.install(s).error().code, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(definitions));
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(StartStopDaemonServices, AGarbledOrForeignDefinitionIsAnErrorAndRunsNothing)
{
    test::RecordingCommandRunner runner;
    StartStopDaemonServiceManager m(definitions, state, runner);
    ASSERT_TRUE(m.install(guard()).ok());
    const std::string file = definitions + "/zuZozuz.service";
    const std::string good = test::readAll(file);
    struct Case {
        const char* what;
        void (*spoil)(const std::string& file, const std::string& good);
    };
    // Each case damages the installed file one way: an extra key, truncation, mode 0666, another
    // owner, a link, a fifo, a folder, or an argument of 70000 bytes. start and query must both
    // fail without running anything.
    const Case cases[] = {
        { "garbled", [](const std::string& f, const std::string& g) { std::filesystem::remove(f); writeFile(f, g + "program=/bin/sh\n"); } },
        { "cut short", [](const std::string& f, const std::string& g) { std::filesystem::remove(f); writeFile(f, g.substr(0, g.size() / 2)); } },
        { "writable by others", [](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0666); } },
        { "another user's", [](const std::string& f, const std::string&) { ASSERT_EQ(::chown(f.c_str(), 12345, 12345), 0); } },
        { "a link", [](const std::string& f, const std::string&) { std::filesystem::remove(f); std::filesystem::create_symlink("/etc/passwd", f); } },
        { "a fifo", [](const std::string& f, const std::string&) { std::filesystem::remove(f); ::mkfifo(f.c_str(), 0644); } },
        { "a folder", [](const std::string& f, const std::string&) { std::filesystem::remove(f); std::filesystem::create_directory(f); } },
        { "huge", [](const std::string& f, const std::string& g) { std::filesystem::remove(f); writeFile(f, g + "argument=" + std::string(70000, 'x') + "\n"); } },
    };
    for (const auto& c : cases) {
        // remove_all also clears a folder left by the previous case before the good file is
        // written again at 0644.
        std::filesystem::remove_all(file);
        writeFile(file, good);
        ::chmod(file.c_str(), 0644);
        c.spoil(file, good);
        EXPECT_FALSE(m.start("zuZozuz").ok()) << c.what;
        EXPECT_FALSE(m.query("zuZozuz").ok()) << c.what;
    }
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(StartStopDaemonServices, DefinitionFoldersOthersCanWriteAreRefusedAndPlantedStateFoldersReplaced)
{
    test::RecordingCommandRunner runner;
    StartStopDaemonServiceManager m(definitions, state, runner);
    ASSERT_TRUE(m.install(guard()).ok());
    // With the definitions folder writable by others, start fails with EPERM before any command
    // runs.
    ASSERT_EQ(::chmod(definitions.c_str(), 0777), 0);
    auto r = m.start("zuZozuz");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EPERM);
    ASSERT_EQ(::chmod(definitions.c_str(), 0755), 0);

    EXPECT_TRUE(runner.commands.empty());

    // The state folder lies in the shared runtime folder, where anyone may take its name
    // first: root replaces another user's folder, or a link, and goes on.
    if (!test::runningAsRoot())
        return;
    // Each round plants something at the state path and checks that start, run as root, replaces
    // it with root's own 0755 folder.
    for (const char* planted : { "another user's folder", "a link" }) {
        SCOPED_TRACE(planted);
        std::filesystem::remove_all(state);
        std::filesystem::create_directories(std::filesystem::path(state).parent_path());
        const std::string elsewhere = definitions + "-elsewhere";
        std::filesystem::create_directories(elsewhere);
        if (std::string_view(planted) == "a link") {
            std::filesystem::create_directory_symlink(elsewhere, state);
        } else {
            std::filesystem::create_directories(state);
            // Pid 1 always exists, so if this planted file were trusted, start would take the
            // service as running.
            writeFile(state + "/zuZozuz.pid", "1\n");
            ASSERT_EQ(::chown(state.c_str(), 12345, 12345), 0);
        }
        runner.commands.clear();
        ASSERT_TRUE(m.start("zuZozuz").ok());
        // One command means no --status call was made: the planted pid file went away with the
        // replaced folder.
        EXPECT_EQ(runner.commands.size(), 1u) << "the planted pid file was taken for a running service";
        struct stat st {};
        ASSERT_EQ(::lstat(state.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(modeOf(state), 0755u);
        // The link's target stays empty, so nothing was written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

TEST_F(StartStopDaemonServices, CommandLinesAndToolAnswers)
{
    test::RecordingCommandRunner runner;
    StartStopDaemonServiceManager m(definitions, state, runner);
    ASSERT_TRUE(m.install(guard()).ok());
    const std::string tool = StartStopDaemonServiceManager::Tool;
    const std::string pid = state + "/zuZozuz.pid";
    ASSERT_TRUE(m.start("zuZozuz").ok());
    ASSERT_EQ(runner.commands.size(), 1u);
    // start runs in the background, makes the pid file and logs to <name>.log. The arguments come
    // after "--"; joined with blanks here, the empty last one leaves a trailing blank.
    EXPECT_EQ(runner.commands[0], tool + " --start --quiet --background --make-pidfile --pidfile " + pid
            + " --output " + state + "/zuZozuz.log --exec " + script + " -- -run two words ");
    // The runner receives exactly the definition's environment entries.
    EXPECT_EQ(runner.environments[0], guard().environment);

    // With a pid file, query and stop ask the tool; its answers decide.
    writeFile(pid, "1\n");
    const std::string status = tool + " --status --pidfile " + pid;
    const std::string stopLine = tool + " --stop --quiet --pidfile " + pid + " --signal TERM";
    struct Case {
        int statusExit;
        bool ok;
        ServiceState state;
    };
    // Status exit 0 means Running, 1 and 3 mean Stopped, and 4 makes the query fail.
    for (auto c : { Case { 0, true, ServiceState::Running }, Case { 1, true, ServiceState::Stopped },
             Case { 3, true, ServiceState::Stopped }, Case { 4, false, ServiceState::Stopped } }) {
        runner.exitCodes[status] = c.statusExit;
        auto q = m.query("zuZozuz");
        ASSERT_EQ(q.ok(), c.ok) << c.statusExit;
        if (c.ok) {
            EXPECT_EQ(*q, c.state) << c.statusExit;
        }
    }
    runner.commands.clear();
    runner.exitCodes[status] = 0;
    // When the status says running, start issues only the status call.
    EXPECT_TRUE(m.start("zuZozuz").ok());
    EXPECT_EQ(runner.commands, std::vector<std::string> { status });

    // Stop exit codes 0 and 1 are success, 2 and 3 failure; each call runs only the stop line,
    // which sends TERM.
    for (auto [exitCode, ok] : { std::pair { 0, true }, std::pair { 1, true }, std::pair { 2, false }, std::pair { 3, false } }) {
        runner.commands.clear();
        runner.exitCodes[stopLine] = exitCode;
        EXPECT_EQ(m.stop("zuZozuz").ok(), ok) << exitCode;
        EXPECT_EQ(runner.commands, std::vector<std::string> { stopLine });
    }
    runner.exitCodes[status] = 3;
    // A status of 3 lets start go ahead, and a start exit code of 2 turns into a failure.
    runner.exitCodes[tool + " --start --quiet --background --make-pidfile --pidfile " + pid
        + " --output " + state + "/zuZozuz.log --exec " + script + " -- -run two words "] = 2;
    EXPECT_FALSE(m.start("zuZozuz").ok());
    // A running service keeps its pid file when removed, a stale one goes.
    runner.exitCodes[status] = 0;
    // With status 0, remove keeps the pid file; after a reinstall, status 1 makes remove delete
    // it.
    ASSERT_TRUE(m.remove("zuZozuz").ok());
    EXPECT_TRUE(std::filesystem::exists(pid));
    ASSERT_TRUE(m.install(guard()).ok());
    runner.exitCodes[status] = 1;
    ASSERT_TRUE(m.remove("zuZozuz").ok());
    EXPECT_FALSE(std::filesystem::exists(pid));
}

// A service that has ended but whose process nobody has reaped yet (killed, its parent
// init) is stopped, though the tool's --status counts it as running; starting it starts it.
TEST_F(StartStopDaemonServices, AnEndedProcessNotYetReapedIsStopped)
{
    test::RecordingCommandRunner runner;
    StartStopDaemonServiceManager m(definitions, state, runner);
    ASSERT_TRUE(m.install(guard()).ok());
    // Makes the state folder.
    ASSERT_EQ(m.query("zuZozuz").value(), ServiceState::Stopped);
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    // Waits for its end and leaves it unreaped.
    siginfo_t info {};
    // WNOWAIT leaves the ended child unreaped, so its pid still exists, and the tool's status is
    // forced to 0 to call it running.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    const std::string pid = state + "/zuZozuz.pid";
    writeFile(pid, std::to_string(ended) + "\n");
    const std::string status = std::string(StartStopDaemonServiceManager::Tool) + " --status --pidfile " + pid;
    runner.exitCodes[status] = 0;
    auto q = m.query("zuZozuz");
    ASSERT_TRUE(q.ok());
    // The manager sees that the process has ended and reports Stopped despite status 0.
    EXPECT_EQ(*q, ServiceState::Stopped);
    runner.commands.clear();
    ASSERT_TRUE(m.start("zuZozuz").ok());
    // Two commands: the status call, then a real start.
    ASSERT_EQ(runner.commands.size(), 2u);
    EXPECT_EQ(runner.commands[1].rfind(std::string(StartStopDaemonServiceManager::Tool) + " --start ", 0), 0u);
    ::waitpid(ended, nullptr, 0);
}

// defaultDefinitionsFolder uses the services variable when it is set and non-empty, and the
// built-in folder otherwise. defaultStateFolder appends "services" to the runtime variable without
// doubling its trailing slash.
TEST(StartStopDaemonDefaults, FoldersFollowTheEnvironment)
{
    test::TempDir dir;
    {
        test::ScopedEnv services(environment::ServicesDirVariable, dir.file("defs"));
        EXPECT_EQ(StartStopDaemonServiceManager::defaultDefinitionsFolder(), dir.file("defs"));
    }
    {
        test::ScopedEnv services(environment::ServicesDirVariable, "");
        EXPECT_EQ(StartStopDaemonServiceManager::defaultDefinitionsFolder(), "/etc/vodazedad/services");
    }
    test::ScopedEnv runtime(environment::RuntimeDirVariable, dir.path() + "/");
    EXPECT_EQ(StartStopDaemonServiceManager::defaultStateFolder(), dir.path() + "/services");
}

} // namespace vz::platform

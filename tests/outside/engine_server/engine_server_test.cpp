/*
 * Integration tests that run a real engine server and check that a scan handle from startEngine
 * answers the same whether the shared server serves it or an engine loaded in this process does;
 * setting VODAZEDAD_PRIVATE_ENGINE forces the second kind. The SharedEngine fixture installs a
 * copy of the engine with a small file-size limit, starts the server as a child through
 * ServerProcess, and waits until it answers a hello on the runtime folder's socket. moduleLoaded
 * tells the two paths apart: a call the server answered leaves the module unloaded in this
 * process. Other tests speak the wire protocol directly (greeted, testOn, askTakeover), or start
 * the server as the service does through EngineProcessHost, to cover restarts, fallbacks,
 * takeovers, reloads, per-user shares and the server's isolation. Tests that change owners or
 * users skip unless run as root.
 */
#include "common/environment.h"
#include "common/files.h"
#include "common/result.h"
#include "outside/savapi/engine_protocol.h"
#include "outside/savapi/engine_socket.h"
#include "outside/savapi/savapi.h"
#include "platform/process/engine_process_host.h"
#include "tests/outside/savapi/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vz::test::engine {
namespace {

using namespace vz::engine;
using namespace std::chrono_literals;
namespace protocol = vz::savapi::protocol;

// The MaxFileSize the fixture's settings give the engine; samples() pads files to twice this, 4096
// giving 8192 bytes of padding, so the padded files are always over it.
constexpr std::uint64_t SizeLimit = 4096;
// The warning code the tests expect in a record for a file the caller itself could not open.
constexpr std::uint32_t WarningAccessDenied = 0x1;

// A folder everyone may enter, as the server (nobody) and a plain user's child must.
std::string openFolder(const TempDir& dir)
{
    ::chmod(dir.path().c_str(), 0755);
    // Returns the path so a call can stand as a value, as the no-server case of the definitions
    // test uses it.
    return dir.path();
}

// The installation folder copied, with limits of its own, readable by everyone.
EnginePaths installEngine(const TempDir& dir, std::string_view settings)
{
    // The folder must be enterable by the server's user before any file copied into it can be read
    // by that user.
    openFolder(dir);
    const EnginePaths paths = copyEngine(dir);
    // Each caller chooses its own limits here; the fixture's settings and the other-limits test's
    // differ only in MaxFileSize.
    dir.write("QelAv.SCH", settings);
    // All four installed files get 0755, so the server, running as another user, can read each of
    // them.
    for (const std::string& file : { paths.library, paths.module, paths.definitions, paths.settings })
        ::chmod(file.c_str(), 0755);
    return paths;
}

// Whether this process has loaded the module: a handle of the shared engine never does.
bool moduleLoaded(const EnginePaths& paths)
{
    // RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it; the
    // reference that call adds is dropped at once, so the check leaves the loaded state as it
    // found it.
    void* module = ::dlopen(paths.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module)
        ::dlclose(module);
    return module != nullptr;
}

// A raw connection that said hello to the server at `socket`.
platform::UniqueFd greeted(const std::string& socket)
{
    // Any failure to connect, to send the Hello frame or to receive a complete frame from the
    // server gives back an invalid descriptor, so callers need only check valid(); the reply's
    // contents are not inspected.
    platform::UniqueFd connection = protocol::connectTo(socket, 5);
    protocol::Frame answer;
    if (!connection.valid() || protocol::sendFrame(connection.get(), protocol::encode(protocol::Hello {})) != protocol::Transfer::Done
        || protocol::receiveFrame(connection.get(), protocol::Sender::Server, answer) != protocol::Transfer::Done)
        return {};
    return connection;
}

// A running vodazedad-engine for one installation folder and runtime folder.
class ServerProcess {
public:
    // The socket path follows from the runtime folder given here, and the child sets
    // VODAZEDAD_RUNTIME_DIR to that same folder, so the server and m_socket agree; `program`
    // defaults to the build's server and may be a copy in the installation folder.
    ServerProcess(const std::string& folder, const std::string& runtime, const std::string& program = VZ_ENGINE_SERVER)
        : m_socket(runtime + "/engine/socket")
    {
        // In the child, the environment is set and the server exec'd; if exec fails, _exit(127)
        // ends the child without running the parent's test code or destructors. A failed fork
        // leaves -1, which stop() treats as no process.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("VODAZEDAD_RUNTIME_DIR", runtime.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "--folder", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Destroying the object stops the server, so resetting the fixture's optional or leaving a
    // scope always ends it.
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Whether the server answers a hello within 30 s.
    bool ready() const
    {
        // Polls every 50 ms for up to 30 s; each attempt uses a fresh connection that closes as
        // soon as its UniqueFd goes out of scope.
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if (greet().valid())
                return true;
        }
        return false;
    }
    // A connection of its own that said hello.
    platform::UniqueFd greet() const { return greeted(m_socket); }
    // Tests use the pid to signal the server directly or to compare it with a server started by a
    // host.
    pid_t pid() const { return m_pid; }
    // Stops the server and answers whether it ended well.
    bool stop()
    {
        // After a stop or a failed fork the pid is -1, so a second stop sends no signal and
        // reports false.
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGTERM);
        // SIGTERM is followed by up to 200 polls of 50 ms, about 10 s, for the server to exit on
        // its own.
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        // Once an earlier waitpid has collected the child, this call fails instead of returning 0,
        // so an ended server is not killed; one still running is killed, reaped, and its status
        // forced to -1 so the stop is reported as not ending well.
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            status = -1;
        }
        m_pid = -1;
        // True only for a normal exit with code 0; a death by signal counts as not ending well.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string m_socket;
    pid_t m_pid = -1;
};

// The server as the guard service runs it (this process standing for the service):
// the program in the installation folder, started with --for-service.
platform::EngineProcessHost serviceServer(const TempDir& install)
{
    // The host built below gets no program path and learns the folder only at start(), so the
    // program copy must be in place before start() is called.
    EXPECT_TRUE(files::copyFile(VZ_ENGINE_SERVER, install.file("vodazedad-engine"), files::Overwrite::Yes).ok());
    ::chmod(install.file("vodazedad-engine").c_str(), 0755);
    return platform::EngineProcessHost(60s, 60s);
}

// One file for the comparison tests: a label for failure messages, the path, and the option bits
// passed to the test call.
struct Sample {
    const char* what;
    std::string path;
    std::uint16_t options;
};

// Compares the fields both engines must agree on; the name buffer is compared whole with memcmp,
// so bytes after its end mark must match too.
bool sameRecord(const FileTestRecord& a, const FileTestRecord& b)
{
    return a.resultFlags == b.resultFlags && a.hasVirusName == b.hasVirusName && std::memcmp(a.virusName, b.virusName, sizeof a.virusName) == 0
        && a.repairable == b.repairable && a.errorCode == b.errorCode && a.errorDetail == b.errorDetail && a.warningCode == b.warningCode;
}

// One line of text per record, used only in failure messages.
std::string describe(const FileTestRecord& r)
{
    return "flags " + std::to_string(r.resultFlags) + " name '" + virusName(r) + "' repairable " + std::to_string(r.repairable) + " error "
        + std::to_string(r.errorCode) + "/" + std::to_string(r.errorDetail) + " warning " + std::to_string(r.warningCode);
}

class SharedEngine : public ::testing::Test {
protected:
    // Installs the engine, opens the runtime and files folders to the server's user, and starts
    // the server; the assertion ends the test when no hello is answered within 30 s.
    void SetUp() override
    {
        m_paths = installEngine(m_install, "[Engine]\nMaxFileSize=" + std::to_string(SizeLimit) + "\n");
        openFolder(m_runtime);
        openFolder(m_files);
        m_server.emplace(m_install.path(), m_runtime.path());
        ASSERT_TRUE(m_server->ready()) << "the engine server did not answer";
    }

    // Creates the files on each call; their order is fixed, since the comparison test checks some
    // entries by index.
    std::vector<Sample> samples() const
    {
        const std::string fifo = m_files.file("fifo");
        ::mkfifo(fifo.c_str(), 0644);
        // Appended after the test file, this pushes the two big files past the limit: 8192 bytes
        // of padding against a 4096-byte limit.
        const std::string padding(2 * SizeLimit, 'x');
        // The fifth entry reuses clam.zip with Option::Repair in place of Option::Service, and the
        // eighth adds HeuristicsHigh to a padded file; the comparison test expects no flags from
        // the first and a warning from the second.
        return {
            { "clean", m_files.write("clean.bin", cleanHost()), Option::Service },
            { "infected", m_files.write("infected.com", standardTestFile()), Option::Service },
            { "repairable", m_files.write("host.bin", cleanHost() + appendedBlock()), Option::Service },
            { "archive", testFile("clam.zip"), Option::Service },
            { "archive, archives off", testFile("clam.zip"), Option::Repair },
            { "encrypted archive", m_files.write("encrypted.zip", encryptedZip()), Option::Service },
            { "over the size limit", m_files.write("big.com", standardTestFile() + padding), Option::Service },
            { "over the size limit, limits reported", m_files.write("big2.com", standardTestFile() + padding), Option::Service | Option::HeuristicsHigh },
            { "missing", m_files.file("missing.bin"), Option::Service },
            { "a folder", m_files.mkdir("folder"), Option::Service },
            { "a pipe", fifo, Option::Service },
        };
    }

    TempDir m_install;
    TempDir m_runtime;
    TempDir m_files;
    // Filled by SetUp with the paths of the fixture's own copy.
    EnginePaths m_paths;
    // Declared after m_runtime, whose path it reads, so it is built once that folder exists.
    ScopedEnv m_runtimeVariable { "VODAZEDAD_RUNTIME_DIR", m_runtime.path() };
    // The last member, so it is destroyed first: the server is stopped before the folders it uses
    // are removed.
    std::optional<ServerProcess> m_server;
};

// Every sample goes through a handle served by the shared server, then through an engine of this
// process's own, and each pair of records must match.
TEST_F(SharedEngine, AnswersEveryFileAsAnEngineOfTheProcesssOwn)
{
    const std::vector<Sample> cases = samples();
    std::vector<FileTestRecord> shared;
    EngineInfoRecord sharedInfo {};
    {
        // The shared handle lives in an inner scope, so it is gone before the private one is
        // started.
        auto engine = startEngine(m_paths);
        ASSERT_TRUE(engine);
        sharedInfo = engine->infoRecord();
        for (const Sample& s : cases)
            shared.push_back(test(*engine, s.path, s.options));
        EXPECT_FALSE(moduleLoaded(m_paths)) << "every test went to the shared engine";
    }
    // With the variable set for the rest of the test, startEngine loads the module in this
    // process, as the next check expects.
    ScopedEnv privateEngine("VODAZEDAD_PRIVATE_ENGINE", "1");
    auto own = startEngine(m_paths);
    ASSERT_TRUE(own);
    EXPECT_TRUE(moduleLoaded(m_paths));
    // The engine information records must match byte for byte, not field by field.
    EXPECT_EQ(std::memcmp(&sharedInfo, &own->infoRecord(), sizeof sharedInfo), 0) << "the same engine information record";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FileTestRecord mine = test(*own, cases[i].path, cases[i].options);
        EXPECT_TRUE(sameRecord(shared[i], mine)) << cases[i].what << ": shared " << describe(shared[i]) << ", own " << describe(mine);
    }
    // The records are the ones each kind of file gets, not merely alike.
    EXPECT_EQ(shared[1].resultFlags, ResultFlag::Virus);
    // Indexes follow samples(): 1 infected, 2 the repairable host, 3 the zip, 4 the zip without
    // Option::Service, 6 and 7 the padded files, 8 the missing path; the others are checked only
    // for agreement.
    EXPECT_EQ(shared[2].repairable, 1);
    EXPECT_EQ(shared[3].resultFlags, ResultFlag::Virus);
    EXPECT_EQ(shared[4].resultFlags, 0);
    EXPECT_EQ(shared[6].resultFlags, 0) << "a file over the limit is not looked at";
    EXPECT_EQ(shared[7].resultFlags, ResultFlag::Warning);
    EXPECT_EQ(shared[8].resultFlags, ResultFlag::Error);
}

TEST_F(SharedEngine, RepairsAsAnEngineOfTheProcesssOwn)
{
    // The clean host both repairable cases start from and must end as.
    const std::string host = cleanHost();
    struct Outcome {
        int answer;
        FileTestRecord record;
        std::string content;
    };
    // Writes the content, tests it, repairs it with the record that test filled, and reads the
    // file back; the outcome holds repairFile's answer, the record and the content after the
    // repair.
    auto repairWith = [&](const ScanEngine& engine, const char* name, const std::string& content) {
        const std::string path = m_files.write(name, content);
        FileTestRecord record = test(engine, path, Option::Service);
        const int answer = engine.repairFile(record);
        return Outcome { answer, record, readAll(path) };
    };
    // One appended block, two appended blocks, and the plain test file, which the engine cannot
    // repair.
    const std::pair<const char*, std::string> cases[] = {
        { "repairable", host + appendedBlock() },
        { "infected twice", host + appendedBlock() + appendedBlock() },
        { "not repairable", standardTestFile() },
    };
    std::vector<Outcome> shared;
    {
        auto engine = startEngine(m_paths);
        ASSERT_TRUE(engine);
        // Each case writes the same file name, so every repair works on the content of its own
        // case.
        for (const auto& [what, content] : cases)
            shared.push_back(repairWith(*engine, "shared.bin", content));
        EXPECT_FALSE(moduleLoaded(m_paths));
    }
    ScopedEnv privateEngine("VODAZEDAD_PRIVATE_ENGINE", "1");
    auto own = startEngine(m_paths);
    ASSERT_TRUE(own);
    // The same three cases on a private engine, under a different file name, must give the same
    // answer, record and resulting content.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Outcome mine = repairWith(*own, "own.bin", cases[i].second);
        EXPECT_EQ(shared[i].answer, mine.answer) << cases[i].first;
        EXPECT_TRUE(sameRecord(shared[i].record, mine.record)) << cases[i].first << ": " << describe(shared[i].record) << " / " << describe(mine.record);
        EXPECT_EQ(shared[i].content, mine.content) << cases[i].first;
    }
    // Both repairable cases end as the clean host, even the one with two blocks appended.
    EXPECT_EQ(shared[0].content, host);
    EXPECT_EQ(shared[1].content, host);
    EXPECT_EQ(shared[2].content, standardTestFile()) << "a file that cannot be repaired is left alone";
}

TEST_F(SharedEngine, ListsTheSameNamesAndServesSeveralThreadsAtOnce)
{
    // The library is opened directly and its SAVAPI entry points resolved by name, bypassing
    // startEngine.
    auto library = platform::DynamicLibrary::open(m_paths.library);
    ASSERT_TRUE(library.ok());
    const auto init = reinterpret_cast<decltype(&SAVAPI_Init)>(library->symbol("SAVAPI_Init"));
    const auto done = reinterpret_cast<decltype(&SAVAPI_Done)>(library->symbol("SAVAPI_Done"));
    const auto virusList = reinterpret_cast<decltype(&SAVAPI_GetVirusList)>(library->symbol("SAVAPI_GetVirusList"));
    ASSERT_TRUE(init && done && virusList);
    // Starts an engine through SAVAPI_Init, asks for the name list twice, and releases the handle;
    // a failed start or failed list gives a marker string that the search below cannot match.
    auto names = [&] {
        const std::uint8_t initRecord[4] = { 1, 0, 0, 0 };
        SAVAPI_ENGINE_INFO info {};
        std::uint32_t handle = 0, unused = 0, needed = 0;
        if (init(m_paths.module.c_str(), m_paths.definitions.c_str(), m_paths.settings.c_str(), 0, initRecord, 169, 0, &handle, &info, &unused) != 0)
            return std::string("(no start)");
        // The first call, with no buffer and size 0, only fills `needed`; the second call uses a
        // buffer of exactly that size.
        virusList(handle, nullptr, 0, &needed);
        std::string list(needed, '\0');
        const int answer = virusList(handle, list.data(), needed, &needed);
        // The handle is released whether or not the list was read.
        done(handle);
        return answer == 0 ? list : std::string("(no list)");
    };
    const std::string shared = names();
    // Names are separated by newlines, so searching with the trailing newline matches only a whole
    // name.
    EXPECT_NE(shared.find("Vz-Test.StandardFile\n"), std::string::npos) << shared;

    // One handle, several threads: each call has a connection of its own.
    const std::string infected = m_files.write("infected.com", standardTestFile());
    const std::string clean = m_files.write("clean.bin", cleanHost());
    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    // Four threads make 25 calls each; (i + t) % 2 alternates infected and clean files, and
    // neighbouring threads are out of step, so thread 0 starts with the infected file and thread 1
    // with the clean one, keeping both kinds in flight at once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const bool bad = (i + t) % 2 == 0;
                auto record = makeFileTestRecord(bad ? infected : clean, Option::Service);
                // A failed record build or unexpected flags is counted rather than asserted in the
                // thread; the count is checked once every thread is joined.
                if (!record.ok() || engine->testFile(*record) != (bad ? ResultFlag::Virus : 0))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(moduleLoaded(m_paths));

    // With the variable set, the same lambda through the same opened library now loads the module
    // in this process, and the list it returns must be the same text.
    ScopedEnv privateEngine("VODAZEDAD_PRIVATE_ENGINE", "1");
    EXPECT_EQ(names(), shared);
    EXPECT_TRUE(moduleLoaded(m_paths));
}

TEST_F(SharedEngine, APlainUserCannotHaveItReadAFileOnlyRootMayRead)
{
    // Only root can create a file that the unprivileged child is then refused.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to make a file another user may not read";
    const std::string secret = m_files.write("secret.com", standardTestFile());
    ::chmod(secret.c_str(), 0600);
    const std::string open = m_files.write("open.com", standardTestFile());
    ::chmod(open.c_str(), 0644);
    const EnginePaths paths = m_paths;
    // All four conditions must hold in the unprivileged run: the secret file refused with the
    // access-denied warning, the open file found, and no module loaded, so the shared server
    // answered what the caller could read.
    EXPECT_TRUE(runAsUnprivileged([&] {
        auto engine = startEngine(paths);
        if (!engine)
            return false;
        const FileTestRecord denied = test(*engine, secret, Option::Service);
        const FileTestRecord found = test(*engine, open, Option::Service);
        // Refused by the file system in the caller, before the server could see it.
        return denied.resultFlags == ResultFlag::Warning && denied.warningCode == WarningAccessDenied && found.resultFlags == ResultFlag::Virus
            && !moduleLoaded(paths);
    }));
}

TEST_F(SharedEngine, AServerOfOtherDefinitionsOrLimitsIsNotUsed)
{
    TempDir otherDefinitions;
    const EnginePaths older = installEngine(otherDefinitions, "[Engine]\nMaxFileSize=" + std::to_string(SizeLimit) + "\n");
    // The VDF compiler writes differently dated definitions over this copy's definitions; a
    // nonzero exit status ends the test.
    ASSERT_EQ(std::system((std::string(VZ_VDF_COMPILER) + " --date 2020-01-02 --output " + older.definitions + " >/dev/null 2>&1").c_str()), 0);
    ::chmod(older.definitions.c_str(), 0644);
    TempDir otherLimits;
    // Differs from the fixture's installation only in MaxFileSize, 8192 in place of 4096.
    const EnginePaths larger = installEngine(otherLimits, "[Engine]\nMaxFileSize=" + std::to_string(2 * SizeLimit) + "\n");
    TempDir noServer;

    struct Case {
        const char* what;
        EnginePaths paths;
        std::string runtime;
    };
    // The first case points at an empty runtime folder, so no socket exists; the other two point
    // at the live server, whose definitions or limits differ from their paths.
    const Case cases[] = {
        { "no server", m_paths, openFolder(noServer) },
        { "other definitions", older, m_runtime.path() },
        { "other limits", larger, m_runtime.path() },
    };
    for (const Case& c : cases) {
        // Scoped to one iteration, so each case sees its own runtime folder and the fixture's
        // value is back afterwards.
        ScopedEnv runtime("VODAZEDAD_RUNTIME_DIR", c.runtime);
        auto engine = startEngine(c.paths);
        ASSERT_TRUE(engine) << c.what;
        // Each case's module is a different file, so one case's load cannot show up as another's.
        EXPECT_TRUE(moduleLoaded(c.paths)) << c.what << ": an engine of the process's own";
        // The same name is written each round; the infected content must be found by the engine of
        // this process's own.
        const std::string path = m_files.write("infected.com", standardTestFile());
        EXPECT_EQ(test(*engine, path, Option::Service).resultFlags, ResultFlag::Virus) << c.what;
    }
}

TEST_F(SharedEngine, ASocketSomeoneElseCouldHavePutThereIsNotUsed)
{
    // Changing the owner of the folder or socket needs root.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to give the socket's folder to another user";
    const std::string folder = m_runtime.path() + "/engine";
    const std::string socket = folder + "/socket";
    const std::string settings = "[Engine]\nMaxFileSize=" + std::to_string(SizeLimit) + "\n";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> restore;
    };
    // Each case pairs a change with its undo: the folder given to user 65534 and back to root, the
    // folder opened to writes by others and closed again, or the socket given to user 65534 and
    // back.
    const Case cases[] = {
        { "a folder of another user", [&] { EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0); }, [&] { EXPECT_EQ(::chown(folder.c_str(), 0, 0), 0); } },
        { "a folder others may write", [&] { EXPECT_EQ(::chmod(folder.c_str(), 0757), 0); }, [&] { EXPECT_EQ(::chmod(folder.c_str(), 0755), 0); } },
        { "a socket of another user", [&] { EXPECT_EQ(::lchown(socket.c_str(), 65534, 65534), 0); }, [&] { EXPECT_EQ(::lchown(socket.c_str(), 0, 0), 0); } },
    };
    for (const Case& c : cases) {
        // Each case on a copy of its own (same definitions, same limits), so that a
        // module loaded by the one before cannot hide what this one does.
        TempDir copy;
        const EnginePaths paths = installEngine(copy, settings);
        // The spoil comes after the copy is installed and before the handle starts, so only the
        // handle's start sees it.
        c.spoil();
        {
            // The handle lives in an inner scope, so it is released before the socket or folder is
            // put back.
            auto engine = startEngine(paths);
            ASSERT_TRUE(engine) << c.what;
            EXPECT_TRUE(moduleLoaded(paths)) << c.what << ": an engine of the process's own";
        }
        // Restores what the spoil changed, so the next case starts from a socket that would
        // otherwise be used.
        c.restore();
    }
    // After all cases, a fresh copy must be served by the server again, showing each case fell
    // back because of its spoil and nothing else.
    TempDir copy;
    const EnginePaths paths = installEngine(copy, settings);
    auto engine = startEngine(paths);
    ASSERT_TRUE(engine);
    EXPECT_FALSE(moduleLoaded(paths)) << "the socket of root's folder is used again";
}

TEST_F(SharedEngine, ACallWhoseServerIsGoneAsksARestartedOneElseAnEngineOfItsOwn)
{
    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    const std::string path = m_files.write("infected.com", standardTestFile());
    // The first call, answered by the fixture's server, leaves the module unloaded.
    EXPECT_EQ(test(*engine, path, Option::Service).resultFlags, ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths));

    // Restarted: the kept connection is dead, the call asks again on a new one.
    EXPECT_TRUE(m_server->stop()) << "the server ends well on SIGTERM";
    // A new server on the same folders stands for a restart; the handle keeps its connection to
    // the old one.
    m_server.emplace(m_install.path(), m_runtime.path());
    ASSERT_TRUE(m_server->ready());
    EXPECT_EQ(test(*engine, path, Option::Service).resultFlags, ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths)) << "answered by the restarted server";

    // This time no server follows, so the next call has nowhere to go but an engine of the
    // process's own.
    EXPECT_TRUE(m_server->stop());
    const FileTestRecord record = test(*engine, path, Option::Service);
    EXPECT_EQ(record.resultFlags, ResultFlag::Virus) << describe(record);
    // The engine of the process's own gives the same name the server would.
    EXPECT_EQ(virusName(record), "Vz-Test.StandardFile");
    EXPECT_TRUE(moduleLoaded(m_paths)) << "the call fell back to an engine of the process's own";
}

// A server that cannot answer (stopped, or stalled doing nothing) is not waited for:
// the call is answered by the caller's own engine within a second or so, never after
// the driver's ten-second hold. Once it runs again, it answers again.
TEST_F(SharedEngine, AStoppedServerIsNotWaitedForAndItsCallIsAnsweredByAnEngineOfTheCallersOwn)
{
    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    const std::string path = m_files.write("infected.com", standardTestFile());
    EXPECT_EQ(test(*engine, path, Option::Service).resultFlags, ResultFlag::Virus);
    ASSERT_FALSE(moduleLoaded(m_paths));

    // SIGSTOP freezes the server without closing its socket or connections, so the calls meet a
    // server that is there but never answers.
    ASSERT_EQ(::kill(m_server->pid(), SIGSTOP), 0);
    // Two calls: each, measured separately, must be answered within 1.5 s.
    for (int call = 0; call < 2; ++call) {
        const auto began = std::chrono::steady_clock::now();
        const FileTestRecord record = test(*engine, path, Option::Service);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(record.resultFlags, ResultFlag::Virus) << describe(record);
        // The stop is seen within ServerWatch::StoppedFor (0.3 s) on the kept connection
        // and again on a new one; the own engine loads the test definitions at once.
        EXPECT_LT(took, 1500ms) << "call " << call << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_TRUE(moduleLoaded(m_paths)) << "the calls were not answered by an engine of the process's own";
    // SIGCONT resumes the server, which must then answer a hello within ready()'s 30 s.
    ASSERT_EQ(::kill(m_server->pid(), SIGCONT), 0);
    EXPECT_TRUE(m_server->ready()) << "the server does not answer once it runs again";
}

// A service killed while its server runs leaves that server behind for a while (it
// ends by the parent-death signal once a load under way is done), holding the socket's
// lock. The restarted service's server replaces it at once instead of giving up, and a
// server that cannot start is known at once, not after the whole start time.
TEST_F(SharedEngine, AServerLeftByAServiceThatEndedIsReplacedAtOnceAndAFailedStartIsKnownAtOnce)
{
    // The fixture's server is stopped, so only the servers started here use the runtime folder.
    m_server.reset();
    platform::EngineProcessHost server = serviceServer(m_install);
    {
        // A server run from the installation's program copy, standing for the one a killed service
        // left behind holding the lock.
        ServerProcess leftover(m_install.path(), m_runtime.path(), m_install.file("vodazedad-engine"));
        ASSERT_TRUE(leftover.ready());
        const auto began = std::chrono::steady_clock::now();
        // The host must replace the leftover well inside its 60 s limits: within 10 s.
        const auto started = server.start(m_install.path());
        ASSERT_TRUE(started) << started.error().text();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        EXPECT_NE(server.processId(), leftover.pid());
        int status = 0;
        // The leftover is this process's child, so waitpid returning its pid means it has already
        // ended and been reaped.
        EXPECT_EQ(::waitpid(leftover.pid(), &status, WNOHANG), leftover.pid()) << "the server left behind still runs";
    }
    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    EXPECT_EQ(test(*engine, m_files.write("infected.com", standardTestFile()), Option::Service).resultFlags, ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths)) << "not answered by the new service's server";
    // Stopped before the lock test, so nothing else holds the runtime folder's lock.
    server.stop();

    // The lock held by a process that is no engine server: the start fails, at once.
    const platform::UniqueFd lock(::open((m_runtime.path() + "/engine/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock is held by this test process itself, which is no server, with an exclusive
    // non-blocking flock.
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    const auto began = std::chrono::steady_clock::now();
    // The start must fail, and fail within 10 s instead of waiting out its start time.
    EXPECT_FALSE(server.start(m_install.path()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "a server that ended at its start was waited for";
}

// A takeover frame carrying `lines` (the writing end of a pipe), sent on a fresh
// connection; whether the server answered it.
bool askTakeover(const std::string& socket, int lines)
{
    // An Adopt frame with an empty payload carries `lines` as a passed descriptor; the answer
    // counts only if it is a Result frame.
    platform::UniqueFd connection = protocol::connectTo(socket, 5);
    protocol::Frame answer;
    return connection.valid()
        && protocol::sendFrame(connection.get(), protocol::encodeFrame(protocol::MessageType::Adopt, {}), lines) == protocol::Transfer::Done
        && protocol::receiveFrame(connection.get(), protocol::Sender::Server, answer) == protocol::Transfer::Done
        && answer.type == protocol::MessageType::Result;
}

// The service killed: its server serves on, and the service started after it takes the
// server over with its definitions instead of loading them anew. Nobody else may:
// neither a plain user nor anyone while the first service lives.
TEST_F(SharedEngine, AServerWhoseServiceWasKilledIsTakenOverByTheNextOne)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a takeover is root's";
    // The fixture's server is stopped; serviceServer's host is discarded, as only its program copy
    // is needed.
    m_server.reset();
    serviceServer(m_install);
    const std::string socket = m_runtime.path() + "/engine/socket";
    // The first service: a child of this test that starts the server and is killed.
    int told[2];
    // The child reports the server's pid through this pipe, or 0 when its start failed.
    ASSERT_EQ(::pipe(told), 0);
    // The child stands for the first service: it starts the server, reports its pid and then waits
    // in pause() until this test kills it.
    const pid_t service = ::fork();
    if (service == 0) {
        ::close(told[0]);
        platform::EngineProcessHost host(60s, 60s);
        const bool started = host.start(m_install.path()).ok();
        const std::int32_t pid = started ? host.processId() : 0;
        if (::write(told[1], &pid, sizeof pid) != sizeof pid)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(told[1]);
    std::int32_t first = 0;
    // Blocks until the child has written, so the server is known started before anything else is
    // asked of it.
    ASSERT_EQ(::read(told[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::close(told[0]);
    ASSERT_GT(first, 0);

    int pipe[2];
    // The pipe whose write end is offered as the server's lines in the takeover attempts.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const platform::UniqueFd readEnd(pipe[0]);
    const platform::UniqueFd writeEnd(pipe[1]);
    // While the first service still lives, the server must refuse to be taken over.
    EXPECT_FALSE(askTakeover(socket, writeEnd.get())) << "taken over while its service lived";
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    // After the service is killed, a plain user must still be refused.
    EXPECT_FALSE(runAsUnprivileged([&] { return askTakeover(socket, writeEnd.get()); })) << "taken over by a plain user";

    // The next service: its start must adopt the running server, within kAdoptWithin, rather than
    // start a new one.
    platform::EngineProcessHost next(60s, 60s);
    const auto began = std::chrono::steady_clock::now();
    const auto started = next.start(m_install.path());
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - began, platform::EngineProcessHost::kAdoptWithin);
    // The same pid as the first service's server shows it was taken over, not started anew.
    EXPECT_EQ(next.processId(), first) << "a new server was started";
    EXPECT_TRUE(next.running());
    {
        // A handle started now must be served by the adopted server and load no module here.
        auto engine = startEngine(m_paths);
        ASSERT_TRUE(engine);
        EXPECT_EQ(test(*engine, m_files.write("infected.com", standardTestFile()), Option::Service).resultFlags, ResultFlag::Virus);
        EXPECT_FALSE(moduleLoaded(m_paths));
    }
    // Its lines reach the new service: a reload is answered.
    EXPECT_TRUE(next.reload()) << "the server taken over did not answer a reload";
    // Stopping must end the adopted server too, though it is no child of this host.
    next.stop();
    EXPECT_FALSE(next.running());
    // Ended; reaped by whoever it was reparented to (this process, where it is a
    // subreaper).
    ::waitpid(first, nullptr, WNOHANG);
    // Polls up to 100 times at 20 ms, about 2 s, until the pid no longer exists.
    for (int i = 0; i < 100 && ::kill(first, 0) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(first, 0), 0) << "the server taken over outlived its stop";
}

TEST_F(SharedEngine, AFrameAgainstTheRulesClosesOnlyItsConnection)
{
    const std::string repairable = m_files.write("host.bin", cleanHost() + appendedBlock());
    // A read-only descriptor to a repairable file, passed where a repair needs to write.
    const platform::UniqueFd readOnly(::open(repairable.c_str(), O_RDONLY | O_CLOEXEC));
    // The read end of a pipe whose write end is closed at once, passed where a regular file is
    // expected.
    const platform::UniqueFd pipeEnd = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return platform::UniqueFd();
        ::close(fds[1]);
        return platform::UniqueFd(fds[0]);
    }();
    ASSERT_TRUE(readOnly.valid() && pipeEnd.valid());

    struct Case {
        const char* what;
        bool greet;
        std::string frame;
        int descriptor;
        // Closed, or the result's error code and detail.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> answer;
    };
    // Each case has a payload, a descriptor or -1 for none, and whether a hello comes first;
    // nullopt means the server must close the connection, otherwise it must answer a Result with
    // the Error flag and the given code and detail.
    const Case cases[] = {
        { "garbage", true, "\xff\xff\xff\xff\xff\xff\xff\xff", -1, std::nullopt },
        { "a test before the hello", false, protocol::encode(protocol::TestRequest { 8, "x" }), readOnly.get(), std::nullopt },
        { "a test without its file", true, protocol::encode(protocol::TestRequest { 8, "x" }), -1, std::nullopt },
        { "a repair of a file opened for reading", true, protocol::encode(protocol::RepairRequest { "Vz-Test.AppendedBlock" }), readOnly.get(),
            std::pair<std::uint16_t, std::uint16_t> { 23, EBADF } },
        { "a test of a pipe", true, protocol::encode(protocol::TestRequest { 8, "x" }), pipeEnd.get(), std::pair<std::uint16_t, std::uint16_t> { 23, EINVAL } },
    };
    for (const Case& c : cases) {
        // The hello-less case connects raw; the others reuse the server's greet().
        platform::UniqueFd connection = c.greet ? m_server->greet() : protocol::connectTo(m_runtime.path() + "/engine/socket", 5);
        ASSERT_TRUE(connection.valid()) << c.what;
        ASSERT_EQ(protocol::sendFrame(connection.get(), c.frame, c.descriptor), protocol::Transfer::Done) << c.what;
        protocol::Frame answer;
        const protocol::Transfer received = protocol::receiveFrame(connection.get(), protocol::Sender::Server, answer);
        // Without an expected answer the connection must be closed by the server, not answered.
        if (!c.answer) {
            EXPECT_EQ(received, protocol::Transfer::Closed) << c.what;
        } else {
            ASSERT_EQ(received, protocol::Transfer::Done) << c.what;
            const auto result = protocol::decodeResult(answer.payload);
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(result->flags, ResultFlag::Error) << c.what;
            EXPECT_EQ(std::pair(result->errorCode, result->errorDetail), *c.answer) << c.what;
        }
        // The server serves everyone else as before.
        auto engine = startEngine(m_paths);
        // After each bad frame, a new handle must still be served by the same server, and the
        // repairable file still reported repairable.
        ASSERT_TRUE(engine) << c.what;
        EXPECT_EQ(test(*engine, repairable, Option::Service).repairable, 1) << c.what;
    }
    // The file still holds its appended block, so no repair wrote through the read-only
    // descriptor.
    EXPECT_EQ(readAll(repairable), cleanHost() + appendedBlock()) << "nothing was written through a descriptor opened for reading";
    EXPECT_FALSE(moduleLoaded(m_paths));
}

TEST_F(SharedEngine, TestsAProcessImageAsAnEngineOfTheProcesssOwn)
{
    // The test file followed by 4000 spaces, as a region of this process's memory.
    const std::string infected = standardTestFile() + std::string(4000, ' ');
    const std::string clean = cleanHost();
    // Builds a memory record for this process's own pid and the region's address and size;
    // testMemory fills that record in place.
    auto imageOf = [](const ScanEngine& engine, const std::string& region) {
        MemoryTestRecord record = makeMemoryTestRecord(static_cast<std::uint64_t>(::getpid()), reinterpret_cast<std::uintptr_t>(region.data()),
            static_cast<std::uint32_t>(region.size()), Option::Service);
        engine.testMemory(record);
        return record;
    };
    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    const MemoryTestRecord sharedInfected = imageOf(*engine, infected);
    const MemoryTestRecord sharedClean = imageOf(*engine, clean);
    EXPECT_FALSE(moduleLoaded(m_paths)) << "the images went to the shared engine";

    ScopedEnv privateEngine("VODAZEDAD_PRIVATE_ENGINE", "1");
    auto own = startEngine(m_paths);
    ASSERT_TRUE(own);
    const MemoryTestRecord ownInfected = imageOf(*own, infected);
    const MemoryTestRecord ownClean = imageOf(*own, clean);
    EXPECT_EQ(sharedInfected.resultFlags, ResultFlag::Virus);
    EXPECT_EQ(virusName(sharedInfected), "Vz-Test.StandardFile");
    // The whole records must match byte by byte, not only flags and name.
    EXPECT_EQ(std::memcmp(&sharedInfected, &ownInfected, sizeof sharedInfected), 0) << "the same record, byte for byte";
    EXPECT_EQ(sharedClean.resultFlags, 0);
    EXPECT_EQ(std::memcmp(&sharedClean, &ownClean, sizeof sharedClean), 0);
}

TEST_F(SharedEngine, NewDefinitionsTakeOverWholeAndDuringAScanNoFileIsLost)
{
    m_server.reset();
    platform::EngineProcessHost server = serviceServer(m_install);
    // The server runs under a host, since only a host can tell it to reload.
    ASSERT_TRUE(server.start(m_install.path()));

    // Definitions that know one more file, as an update brings them.
    const std::string knownLater = m_files.write("later.bin", "a file the new definitions know\n");
    // A database line the VDF compiler turns into new definitions; the name after the last colon
    // is the one the scans must later find.
    const std::string database = m_files.write("later.hdb", "b7f413f2217a7f951b69a419206fc001:32:Vz-Test.KnownLater\n");
    const std::string newer = m_files.file("ANTIVIR.VDF.new");
    // Compiled beside the test files, so the installed definitions stay untouched until the
    // rename.
    ASSERT_EQ(std::system((std::string(VZ_VDF_COMPILER) + " --output " + newer + " " + database + " >/dev/null 2>&1").c_str()), 0);
    ::chmod(newer.c_str(), 0644);
    const std::string infected = m_files.write("infected.com", standardTestFile());
    const std::string clean = m_files.write("clean.bin", cleanHost());

    auto engine = startEngine(m_paths);
    ASSERT_TRUE(engine);
    // Before the switch, the definitions in use do not know this file.
    EXPECT_EQ(test(*engine, knownLater, Option::Service).resultFlags, 0) << "unknown to the definitions in use";

    // A scan that goes on through the switch, on several connections at once.
    std::atomic<bool> stop { false };
    std::atomic<bool> laterFound { false };
    std::atomic<int> tested { 0 };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> scans;
    // Three threads, each testing three files per round, keep scanning through the switch.
    for (int t = 0; t < 3; ++t) {
        scans.emplace_back([&] {
            while (!stop) {
                const FileTestRecord a = test(*engine, infected, Option::Service);
                const FileTestRecord b = test(*engine, clean, Option::Service);
                const FileTestRecord c = test(*engine, knownLater, Option::Service);
                // During the switch the later file may be either unknown or found; any other
                // result, or a wrong answer for the other two files, counts as wrong.
                if (a.resultFlags != ResultFlag::Virus || b.resultFlags != 0 || (c.resultFlags != 0 && c.resultFlags != ResultFlag::Virus))
                    ++wrong;
                if (c.resultFlags == ResultFlag::Virus && virusName(c) == "Vz-Test.KnownLater")
                    laterFound = true;
                tested += 3;
            }
        });
    }
    // The scans run 200 ms on the old definitions before the switch.
    std::this_thread::sleep_for(200ms);
    // The new file replaces the definitions in one rename, and the host is then told to reload.
    ASSERT_EQ(::rename(newer.c_str(), m_paths.definitions.c_str()), 0);
    EXPECT_TRUE(server.reload());
    // Waits up to 20 s until some thread has seen the new name.
    for (auto end = std::chrono::steady_clock::now() + 20s; !laterFound && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    // Taken at the switch, so the count after 100 ms more shows the scans kept going.
    const int testedAtSwitch = tested;
    std::this_thread::sleep_for(100ms);
    stop = true;
    for (std::thread& scan : scans)
        scan.join();
    EXPECT_TRUE(laterFound) << "the scan went on with the new definitions";
    EXPECT_EQ(wrong.load(), 0) << "every file had its whole answer, of " << tested.load();
    EXPECT_GT(tested.load(), testedAtSwitch) << "the scan went on after the switch";
    EXPECT_FALSE(moduleLoaded(m_paths)) << "no caller fell back to an engine of its own";

    // A handle started now, with the new file, is served at once.
    auto later = startEngine(m_paths);
    // A handle started after the reload is served with the new definitions at once.
    ASSERT_TRUE(later);
    EXPECT_EQ(test(*later, knownLater, Option::Service).resultFlags, ResultFlag::Virus);

    // Definitions that do not load leave the engine in use serving.
    const std::string broken = m_files.write("broken.vdf", "VZVDF\r\n\x1a but nothing after");
    ::chmod(broken.c_str(), 0644);
    // Definitions that fail to load replace the file; the reload must fail and the definitions in
    // use keep serving both handles.
    ASSERT_EQ(::rename(broken.c_str(), m_paths.definitions.c_str()), 0);
    EXPECT_FALSE(server.reload());
    EXPECT_EQ(test(*later, knownLater, Option::Service).resultFlags, ResultFlag::Virus);
    EXPECT_EQ(test(*engine, infected, Option::Service).resultFlags, ResultFlag::Virus);
    EXPECT_FALSE(moduleLoaded(m_paths));
}

// The flags of one test of `path` on a greeted connection; -1 when it broke.
int testOn(int connection, const std::string& path)
{
    // The file is opened here and its descriptor sent with the request; failing to open, send,
    // receive or decode gives -1, otherwise the result's flags.
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    protocol::Frame answer;
    if (!file.valid() || protocol::sendFrame(connection, protocol::encode(protocol::TestRequest { Option::Service, path }), file.get()) != protocol::Transfer::Done
        || protocol::receiveFrame(connection, protocol::Sender::Server, answer) != protocol::Transfer::Done)
        return -1;
    const auto result = protocol::decodeResult(answer.payload);
    return result ? result->flags : -1;
}

// A child process that tests `path` on `connections` connections of its own until it
// is stopped; it ends with the count of answers (capped), or 0 when one was wrong.
class ScanningProcess {
public:
    // The parent returns at once holding the pid; only the child runs the scan threads below and
    // never returns from this constructor.
    ScanningProcess(const std::string& socket, const std::string& path, int connections)
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        std::atomic<int> answers { 0 };
        std::atomic<bool> failed { false };
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c) {
            // Each thread greets on a connection of its own and tests the file until a test fails
            // in any thread.
            threads.emplace_back([&] {
                const platform::UniqueFd connection = greeted(socket);
                // Queued behind the other scan's files, an answer may take a while.
                if (connection.valid())
                    vz::ignoreError(protocol::limitTransfers(connection.get(), 120), "a scan cut off at 5 s fails, which the test shows");
                while (connection.valid() && !failed) {
                    // The file scanned is expected to be clean, so any nonzero flags, or -1 for a
                    // broken test, marks the whole scan failed.
                    if (const int flags = testOn(connection.get(), path); flags != 0) {
                        std::fprintf(stderr, "a scan's test answered %d\n", flags);
                        failed = true;
                    }
                    ++answers;
                }
                // A thread that never got a connection marks the scan failed as well.
                failed = failed || !connection.valid();
            });
        }
        for (std::thread& t : threads)
            t.join(); // the test kills the child in the middle of its tests
        ::_exit(0);
    }
    // Kills and reaps the child, so no scan outlives its test.
    ~ScanningProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // waitpid with WNOHANG returns 0 only while the child is still running.
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

TEST_F(SharedEngine, TheGuardIsAnsweredWhileTwoLargeScansRun)
{
    // An engine without the fixture's small size limit, so that a large file takes long.
    TempDir install;
    TempDir runtime;
    // Limits of 1073741824 bytes each, 1 GiB, so the 32 MiB file is read in full.
    installEngine(install, "[Engine]\nMaxFileSize=1073741824\nMaxScanSize=1073741824\nVerdictCache=0\n");
    openFolder(runtime);
    // The fixture's server is stopped and the runtime variable points at this test's folder for
    // the rest of the test.
    m_server.reset();
    ScopedEnv runtimeVariable("VODAZEDAD_RUNTIME_DIR", runtime.path());
    platform::EngineProcessHost server = serviceServer(install);
    ASSERT_TRUE(server.start(install.path()));
    const std::string socket = runtime.path() + "/engine/socket";

    // 32 blocks of 1 MiB each, 32 MiB in all, written to the files folder.
    const std::string large = m_files.file("large.bin");
    {
        const platform::UniqueFd out(::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::string block(1 << 20, '\0');
        // A xorshift generator fills each block, so no two blocks repeat.
        std::uint32_t x = 2463534242u;
        for (int mb = 0; mb < 32 && out.valid(); ++mb) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5; // incompressible, so libclamav reads every byte
                c = static_cast<char>(x);
            }
            ASSERT_EQ(::write(out.get(), block.data(), block.size()), static_cast<ssize_t>(block.size()));
        }
    }
    const std::string infected = m_files.write("infected.com", standardTestFile());

    // What one large file costs the engine alone: a guard request queued behind the
    // scans' requests would wait for at least that.
    const platform::UniqueFd guard = greeted(socket);
    // The guard's own connection, timed on one large file alone before any scan starts.
    ASSERT_TRUE(guard.valid());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(testOn(guard.get(), large), 0);
    const auto oneLargeFile = std::chrono::steady_clock::now() - started;

    // Two scans, three requests each in flight on two workers.
    ScanningProcess first(socket, large, 3);
    // Two scanning children, three connections each, all testing the large file.
    ScanningProcess second(socket, large, 3);
    // One large file's time plus 200 ms, so both scans have requests queued before the guard asks.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(oneLargeFile) + 200ms);
    std::chrono::steady_clock::duration slowest {};
    // Five guard tests of the infected file; only the slowest answer is kept.
    for (int i = 0; i < 5; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(testOn(guard.get(), infected), ResultFlag::Virus);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    EXPECT_TRUE(first.running() && second.running()) << "both scans were still under way";
    // Every guard answer must come faster than one large file took alone.
    EXPECT_LT(slowest, oneLargeFile) << "slowest guard answer " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                                     << " ms, one large file " << std::chrono::duration_cast<std::chrono::milliseconds>(oneLargeFile).count() << " ms";
}

TEST_F(SharedEngine, AUserHoldsNoMoreConnectionsThanTheirShareAndRootAlwaysFindsSome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to speak as another user";
    const std::string socket = m_runtime.path() + "/engine/socket";
    // How many connections a plain user gets greeted, holding them all.
    auto greetedAsNobody = [&](int tries) {
        // The child switches to user and group 65534 and greets up to `tries` times, keeping each
        // connection it got; its exit code is how many it holds, 255 if the switch failed, and -1
        // here if it did not exit normally.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(255);
            std::vector<platform::UniqueFd> held;
            for (int i = 0; i < tries; ++i) {
                platform::UniqueFd c = greeted(socket);
                if (c.valid())
                    held.push_back(std::move(c));
            }
            ::_exit(static_cast<int>(held.size()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Of 80 tries, 64 connections must be greeted.
    EXPECT_EQ(greetedAsNobody(80), 64);
    // A second child gets 64 again, since the first child's connections closed when it exited.
    EXPECT_EQ(greetedAsNobody(80), 64) << "a user's connections are given back when they close";
    std::vector<platform::UniqueFd> roots;
    // Root's 100 connections must all be greeted, beyond a plain user's share.
    for (int i = 0; i < 100; ++i)
        roots.push_back(greeted(socket));
    EXPECT_TRUE(std::all_of(roots.begin(), roots.end(), [](const platform::UniqueFd& c) { return c.valid(); })) << "root is not held to a user's share";
}

// The server runs as a user of its own (here the unused number the tests give it), so
// a process of another user, nobody among them, can neither stop, limit nor trace it.
TEST_F(SharedEngine, RunsAsAUserOfItsOwnThatNoOtherUserCanSignalLimitOrTrace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the server and to speak as another user";
    const std::string engineUser = environment::engineUser();
    ASSERT_FALSE(engineUser.empty());
    // The Uid line of /proc lists the real, effective, saved and file-system user ids, and all
    // four must be the engine's user.
    std::ifstream status("/proc/" + std::to_string(m_server->pid()) + "/status");
    std::string line;
    std::string uids;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0)
            uids = line;
    }
    EXPECT_EQ(uids, "Uid:\t" + engineUser + "\t" + engineUser + "\t" + engineUser + "\t" + engineUser) << "the server runs as another user";

    const pid_t server = m_server->pid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, since after setresuid drops root setresgid would be refused.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        // Each must fail with EPERM: a bit per one that did not.
        int let = 0;
        // Each attempt must fail with EPERM; a success or another errno sets that attempt's bit in
        // the exit code.
        if (::kill(server, SIGSTOP) == 0 || errno != EPERM)
            let |= 1;
        if (::kill(server, SIGTERM) == 0 || errno != EPERM)
            let |= 2;
        // An attempt to set the server's open-file limits to 3.
        const rlimit few { 3, 3 };
        if (::prlimit(server, RLIMIT_NOFILE, &few, nullptr) == 0 || errno != EPERM)
            let |= 4;
        if (::ptrace(PTRACE_ATTACH, server, nullptr, nullptr) == 0 || errno != EPERM)
            let |= 8;
        ::_exit(let);
    }
    int result = 0;
    ::waitpid(child, &result, 0);
    // Only a normal exit carries the bit mask; a child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "what nobody could do to the server (1 stop, 2 end, 4 limit, 8 trace)";
    // None of the attempts may have reached the server, so it must still answer a hello.
    EXPECT_TRUE(m_server->greet().valid()) << "the server no longer answers";
}

} // namespace
} // namespace vz::test::engine

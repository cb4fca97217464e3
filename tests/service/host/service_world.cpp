/*
 * Builds a private installation of the guard under a root folder and drives its service process
 * for host tests. The constructor copies the built programs and engine into root/app, then points
 * the services-folder variable and the registry's AppDir at that copy. startService forks and
 * execs QelAVSrv with its stderr going to a log, and a line in that log is how the test knows the
 * service is guarding. The child's pid in m_service is shared by startService, waitForExit and
 * stopService. Each of them sets it to -1 once the child is reaped, so the destructor only stops a
 * service that is still held. The free helpers write files, read records and build open callbacks
 * that run as another user.
 */
#include "tests/service/host/service_world.h"

#include "common/environment.h"
#include "common/registry.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::service::test {

const char* const kTestVirus = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// A missing or unreadable file gives an empty string; pidOf relies on this, since atoi of an empty
// string is 0.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

} // namespace

std::string writeFile(const std::string& path, const std::string& content, unsigned mode)
{
    {
        // The inner scope closes the stream, so the content is on disk before chmod and before the
        // caller opens the returned path.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    ::chmod(path.c_str(), mode);
    return path;
}

std::function<int()> openAs(std::string path, uid_t uid, gid_t gid)
{
    // The lambda changes the identity of the process that runs it, so it belongs in a child.
    // Groups are dropped first and the gid is set before the uid, because once the uid is a plain
    // user's, setgroups and setgid would fail. It returns EINVAL on an identity failure, the
    // open's errno, or 0.
    return [path = std::move(path), uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return EINVAL;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
}

ServiceWorld::ServiceWorld(std::string root)
    : m_root(std::move(root))
    , m_services(m_root + "/services")
{
    const std::string built = vz::test::builtAppDir();
    fs::create_directories(app() + "Reports");
    fs::create_directories(files());
    fs::create_directories(m_services);
    // copy_file throws if any of these is missing from the built folder or already present in app.
    for (const char* name : { "ANTIVIR.VDF", "AVEWIN32.DLL", "SAVAPI.DLL", "QelAVMon", "QelAVSrv", "libqel_lang.so", "vodazedad-engine" })
        fs::copy_file(built + name, app() + name);
    // The shared engine the service starts runs as nobody and reads the folder.
    for (const std::string& folder : { m_root, app() })
        ::chmod(folder.c_str(), 0755);
    fs::copy(built + "Translation", app() + "Translation", fs::copy_options::recursive);
    ::setenv("VODAZEDAD_SERVICES_DIR", m_services.c_str(), 1);

    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    // An unopened registry becomes an error result, so it reaches the same AppDir failure report
    // as a failed key.
    auto key = registry ? registry->createKey(Hive::LocalMachine, settings::MachineKey) : Result<std::unique_ptr<RegistryKey>>(Error::withText("registry", "closed"));
    if (!key || !(*key)->set(settings::AppDir, RegValue::string(app())))
        ADD_FAILURE() << "AppDir could not be set";
}

ServiceWorld::~ServiceWorld()
{
    if (m_service > 0)
        stopService();
}

std::string ServiceWorld::serviceLog() const
{
    return readText(m_root + "/QelAVSrv.log");
}

bool ServiceWorld::startService()
{
    // The guard's marks stay on file systems of the test's own.
    if (!environment::withinGuardRoots(m_root, environment::guardRoots()) || environment::guardRoots().empty()) {
        ADD_FAILURE() << "VODAZEDAD_GUARD_ROOTS must name the test's own file systems before the guard starts";
        return false;
    }
    const std::string program = app() + "QelAVSrv";
    const std::string log = m_root + "/QelAVSrv.log";
    // Flushing before fork keeps buffered test output from being written a second time by the
    // child.
    std::fflush(stdout);
    std::fflush(stderr);
    m_service = ::fork();
    if (m_service == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // O_TRUNC empties the log at each start, so a "guarding" line from an earlier run cannot
        // satisfy the wait below.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0)
            ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    // The log is polled every 20 ms for up to 30 s. A child that has already exited, including one
    // whose exec failed with status 127, is reported at once rather than waited out.
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        if (serviceLog().find("QelAVSrv: guarding") != std::string::npos)
            return true;
        int status = 0;
        if (::waitpid(m_service, &status, WNOHANG) == m_service) {
            m_service = -1;
            ADD_FAILURE() << "QelAVSrv ended at start: " << serviceLog();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "QelAVSrv did not come to guard: " << serviceLog();
    return false;
}

std::optional<int> ServiceWorld::waitForExit(std::chrono::milliseconds limit)
{
    if (m_service <= 0)
        return std::nullopt;
    int status = 0;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const pid_t got = ::waitpid(m_service, &status, WNOHANG);
        if (got == m_service) {
            m_service = -1;
            // A service ended by a signal reports -1, the same value as a child that cannot be
            // waited for.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (got < 0 && errno == ECHILD) {
            m_service = -1;
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

int ServiceWorld::stopService()
{
    if (m_service <= 0)
        return -1;
    ::kill(m_service, SIGCONT);
    ::kill(m_service, SIGTERM);
    if (std::optional<int> status = waitForExit(20s))
        return *status;
    ::kill(m_service, SIGKILL);
    ::waitpid(std::exchange(m_service, -1), nullptr, 0);
    return -1;
}

std::string ServiceWorld::runProgram(const std::string& argument)
{
    // The program path is single-quoted, but the argument is passed to the shell as it stands, so
    // it is split and expanded. Stderr is merged into the captured text.
    const std::string command = "'" + app() + "QelAVSrv' " + argument + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk;
        while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
            output.append(chunk.data(), got);
        ::pclose(pipe);
    }
    return output;
}

std::vector<std::string> ServiceWorld::recordLines(const std::string& name) const
{
    std::vector<std::string> lines;
    std::istringstream text(readText(app() + "Reports/" + name));
    for (std::string line; std::getline(text, line);) {
        // Dropping the CR lets lines with CRLF endings compare equal to plain strings in
        // countLines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int ServiceWorld::countLines(const std::string& name, const std::string& wanted) const
{
    int count = 0;
    for (const std::string& line : recordLines(name))
        count += line == wanted ? 1 : 0;
    return count;
}

pid_t ServiceWorld::pidOf(const std::string& service) const
{
    const char* runtime = std::getenv("VODAZEDAD_RUNTIME_DIR");
    if (runtime == nullptr)
        return 0;
    // A missing or non-numeric pid file, or a value that is not positive, yields 0.
    const int id = std::atoi(readText(std::string(runtime) + "/services/" + service + ".pid").c_str());
    return id > 0 ? id : 0;
}

bool ServiceWorld::running(const std::string& service) const
{
    const pid_t id = pidOf(service);
    if (id <= 0)
        return false;
    const std::string state = readText("/proc/" + std::to_string(id) + "/stat");
    // A zombie has ended already.
    const std::size_t close = state.rfind(')');
    // The state letter sits two characters after the last ')', because the command name may itself
    // contain ')'. For "1234 (QelAVSrv) S ...", close+2 is 'S'.
    return close != std::string::npos && state.size() > close + 2 && state[close + 2] != 'Z';
}

bool ServiceWorld::endsWithin(const std::string& service, std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    // Returns true at once when there is no pid file or no such process.
    while (running(service)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace vz::service::test

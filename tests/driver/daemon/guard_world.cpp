/*
 * Runs the QelAVMon daemon as a child process and plays the client side of its guard protocol over
 * the control socket under the runtime folder. The constructor finds the drive letter of the test
 * root in the mount table. startDaemon forks the daemon and waits for its socket; connect then
 * opens the client, checks the version, sets the filter and a one-letter drive mask, registers an
 * eventfd and turns the guard on. Tests then loop waitForRequest, getRequest (or getRequestWithId)
 * and answer, and end with disconnect and stopDaemon. The daemon's fanotify marks, read from
 * /proc, and its stderr log let tests see what it did.
 */
#include "tests/driver/daemon/guard_world.h"

#include "common/environment.h"
#include "platform/drives/mount_table_drives.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::daemon::test {

namespace {

using Clock = std::chrono::steady_clock;

// Little-endian bytes of a word, e.g. 0x01020304 gives {04, 03, 02, 01}; the control calls carry
// their words this way.
std::array<std::uint8_t, 4> le32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

std::uint32_t readLe32(const std::vector<std::uint8_t>& bytes)
{
    // A reply shorter than four bytes reads as 0, so a comparison against the expected value fails
    // instead of reading past the end.
    if (bytes.size() < 4)
        return 0;
    // The top byte is widened to 32 bits before the shift by 24, so it does not go through a
    // signed int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string cString(const std::vector<std::uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    // Keeps the text up to the first NUL; with no NUL the whole buffer is kept.
    return text.substr(0, text.find('\0'));
}

// Polls with WNOHANG every 10 ms until `limit` runs out; `status` is filled only when the child
// was reaped and true is returned.
bool waitExit(pid_t pid, std::chrono::milliseconds limit, int& status)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

GuardWorld::GuardWorld(std::string root)
    : m_root(std::move(root))
{
    // An empty runtime folder makes startDaemon fail before anything is forked.
    const char* runtime = std::getenv("VODAZEDAD_RUNTIME_DIR");
    m_runtime = runtime != nullptr ? runtime : "";
    // Only a mount whose root is exactly m_root plus "/" gives the letter; with no match none is
    // set here, and startDaemon refuses a zero letter.
    for (const Drive& drive : platform::MountTableDrives().drives()) {
        if (drive.root == m_root + "/")
            m_letter = drive.letter;
    }
}

GuardWorld::~GuardWorld()
{
    // The client is closed before the daemon is stopped.
    disconnect();
    if (m_daemon > 0)
        stopDaemon();
}

std::string GuardWorld::socketPath() const
{
    return m_runtime + "/driver/QelAVMon";
}

namespace {

// The mark lines of the fanotify group of process `pid` ("fanotify ino:... sdev:...
// mflags:... mask:... ignored_mask:...", one a mark), as /proc/PID/fdinfo shows them.
std::vector<std::string> fanotifyMarkLines(pid_t pid)
{
    std::vector<std::string> lines;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::error_code ignored; // a daemon gone has no marks
    // The error_code overload makes a vanished /proc folder yield no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/fd", ignored)) {
        std::error_code unreadable;
        // A link that cannot be read comes back empty and is skipped like any non-fanotify
        // descriptor.
        if (std::filesystem::read_symlink(entry.path(), unreadable).string() != "anon_inode:[fanotify]")
            continue;
        std::ifstream info(folder + "/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("fanotify ", 0) == 0)
                lines.push_back(line);
        }
    }
    return lines;
}

std::string fieldOf(const std::string& line, const std::string& name)
{
    // For name "ino" in "fanotify ino:1a sdev:8", `at` is the space before "ino", `start` is at +
    // 3 + 2, just past the colon, and "1a" is taken up to the next space or the line's end.
    const std::size_t at = line.find(" " + name + ":");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

} // namespace

std::vector<unsigned long> GuardWorld::cleanMarkedInodes() const
{
    std::vector<unsigned long> inodes;
    for (const std::string& line : fanotifyMarkLines(m_daemon)) {
        const std::string inode = fieldOf(line, "ino");
        const std::string ignoredMask = fieldOf(line, "ignored_mask");
        // Both fields are hex; only marks with a nonzero ignored mask, events the group ignores on
        // that inode, are counted.
        if (!inode.empty() && !ignoredMask.empty() && std::stoul(ignoredMask, nullptr, 16) != 0)
            inodes.push_back(std::stoul(inode, nullptr, 16));
    }
    return inodes;
}

bool GuardWorld::hasFileSystemMarks() const
{
    for (const std::string& line : fanotifyMarkLines(m_daemon)) {
        // Inode marks begin with "ino:", so a line starting with "sdev:" is a mark on a whole file
        // system.
        if (line.rfind("fanotify sdev:", 0) == 0)
            return true;
    }
    return false;
}

std::string GuardWorld::daemonLog() const
{
    std::ifstream in(m_runtime + "/QelAVMon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string GuardWorld::driveName(const std::string& below) const
{
    std::string name = std::string(1, m_letter) + ":" + below;
    for (char& c : name) {
        if (c == '/')
            c = '\\';
    }
    return name;
}

bool GuardWorld::startDaemon()
{
    // Both the runtime folder and the root's letter are needed: the socket path and the drive mask
    // in connect come from them.
    if (m_runtime.empty() || m_letter == 0) {
        ADD_FAILURE() << "no runtime folder or no drive letter for " << m_root;
        return false;
    }
    // The daemon's marks stay on file systems of the test's own.
    if (environment::guardRoots().empty() || !environment::withinGuardRoots(m_root, environment::guardRoots())) {
        // The check runs before fork, so the daemon never starts with marks that could reach
        // beyond the test's file systems.
        ADD_FAILURE() << "VODAZEDAD_GUARD_ROOTS must name the test's own file systems before the daemon starts";
        return false;
    }
    const std::string program = vz::test::builtAppDir() + "QelAVMon";
    const std::string log = m_runtime + "/QelAVMon.log";
    // Flushing first keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    // In the child, PR_SET_PDEATHSIG kills the daemon if the test process dies, stderr is appended
    // to the log, and a failed exec exits with 127.
    m_daemon = ::fork();
    if (m_daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0)
            ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    const auto deadline = Clock::now() + 10s;
    struct stat status {};
    while (Clock::now() < deadline) {
        // The daemon counts as ready once its socket exists; checked every 10 ms for up to 10 s,
        // and an early exit is caught through WNOHANG.
        if (::stat(socketPath().c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return true;
        int exited = 0;
        if (::waitpid(m_daemon, &exited, WNOHANG) == m_daemon) {
            m_daemon = -1;
            ADD_FAILURE() << "QelAVMon ended at start: " << daemonLog();
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "QelAVMon made no control device: " << daemonLog();
    return false;
}

int GuardWorld::stopDaemon()
{
    if (m_daemon <= 0)
        return -1;
    ::kill(m_daemon, SIGTERM);
    int status = 0;
    // m_daemon is cleared before waiting, so the destructor does not try to stop the same process
    // again.
    const pid_t daemon = std::exchange(m_daemon, -1);
    // A daemon that ignores SIGTERM for 10 s is killed and reaped, and -1 is returned.
    if (!waitExit(daemon, 10s, status)) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, &status, 0);
        return -1;
    }
    // Death by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void GuardWorld::killDaemon()
{
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGKILL);
        ::waitpid(std::exchange(m_daemon, -1), nullptr, 0);
    }
    disconnect();
}

Result<platform::ControlReply> GuardWorld::call(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength, std::span<const int> descriptors)
{
    // Without an open client every call fails with ENOTCONN.
    if (!m_client)
        return Error::fromErrno("call", ENOTCONN);
    return m_client->call(code, input, outputLength, descriptors);
}

bool GuardWorld::connect()
{
    const auto deadline = Clock::now() + 5s;
    // The socket may exist before the daemon accepts, so opening is retried every 10 ms for up to
    // 5 s.
    for (;;) {
        auto client = platform::ControlDeviceClient::open(socketPath());
        if (client) {
            m_client.emplace(std::move(*client));
            break;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "cannot open the control device: " << client.error().text();
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }

    auto version = call(driver::IOCTL_GUARD_GET_VERSION, {}, 4);
    if (!version || version->status != 0 || readLe32(version->output) != driver::kGuardProtocolVersion) {
        ADD_FAILURE() << "get-version failed";
        return false;
    }
    std::vector<std::uint8_t> filter(sizeof(driver::DriverFilterRecord), 0);
    filter[0] = '*';
    filter[256] = 1;
    filter[257] = 1;
    auto filtered = call(driver::IOCTL_GUARD_SET_FILTER, filter, 0);
    // One bit per letter from A, e.g. 'C' gives bit 2, mask 4; the reply must echo the same mask.
    const std::uint32_t mask = 1u << (m_letter - 'A');
    auto drives = call(driver::IOCTL_GUARD_SET_DRIVES, le32(mask), 4);
    if (!filtered || filtered->status != 0 || !drives || drives->status != 0 || readLe32(drives->output) != mask) {
        ADD_FAILURE() << "set-filter or set-drives failed: " << daemonLog();
        return false;
    }
    // The eventfd is nonblocking and is handed to the daemon as a descriptor so that it can signal
    // new requests.
    m_requestEvent = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int descriptors[] = { m_requestEvent.get() };
    auto registered = call(driver::IOCTL_GUARD_REGISTER_EVENTS, le32(1), 4, descriptors);
    auto on = call(driver::IOCTL_GUARD_ON, {}, 0);
    if (!registered || registered->status != 0 || !on || on->status != 0) {
        ADD_FAILURE() << "register-events or guard-on failed";
        return false;
    }
    return true;
}

void GuardWorld::disconnect()
{
    if (m_client) {
        m_client->close();
        m_client.reset();
    }
}

bool GuardWorld::waitForRequest(std::chrono::milliseconds limit)
{
    pollfd event { m_requestEvent.get(), POLLIN, 0 };
    // A timeout or poll error gives false.
    if (::poll(&event, 1, static_cast<int>(limit.count())) != 1)
        return false;
    std::uint64_t count = 0;
    // Reading an eventfd returns its counter and resets it to zero, so several pending requests
    // are signalled by one wakeup.
    return ::read(m_requestEvent.get(), &count, sizeof count) == sizeof count && count != 0;
}

Request GuardWorld::getRequest()
{
    // A zeroed input buffer of kRequestBufferSize is sent; the name comes back in the output and
    // the process tag in the returned input.
    const std::vector<std::uint8_t> tagBuffer(driver::kRequestBufferSize, 0);
    auto reply = call(driver::IOCTL_GUARD_GET_REQUEST, tagBuffer, driver::kRequestBufferSize);
    if (!reply)
        return {};
    // Request id, opener pid and file are left empty here; getRequestWithId reads them.
    return { cString(reply->output), cString(reply->input), reply->information, 0, 0, {} };
}

Request GuardWorld::getRequestWithId()
{
    const std::vector<std::uint8_t> tagBuffer(driver::kRequestInputWithId, 0);
    auto reply = call(driver::IOCTL_GUARD_GET_REQUEST, tagBuffer, driver::kRequestBufferSize);
    // A reply whose input is shorter than kRequestInputWithId gives an empty Request.
    if (!reply || reply->input.size() < driver::kRequestInputWithId)
        return {};
    auto u32At = [&](std::size_t at) {
        return static_cast<std::uint32_t>(reply->input[at]) | static_cast<std::uint32_t>(reply->input[at + 1]) << 8
            | static_cast<std::uint32_t>(reply->input[at + 2]) << 16 | static_cast<std::uint32_t>(reply->input[at + 3]) << 24;
    };
    Request request;
    request.name = cString(reply->output);
    // The tag comes only from the first kRequestBufferSize bytes; the id and opener pid follow as
    // little-endian words at their offsets.
    request.processTag = cString(std::vector<std::uint8_t>(reply->input.begin(), reply->input.begin() + driver::kRequestBufferSize));
    request.options = reply->information;
    request.id = u32At(driver::kRequestIdOffset);
    request.openerPid = u32At(driver::kOpenerPidOffset);
    // The opened file is moved out only when the reply carried a descriptor.
    if (!reply->descriptors.empty())
        request.file = std::move(reply->descriptors.front());
    return request;
}

std::uint32_t GuardWorld::hold(std::uint32_t requestId)
{
    auto reply = call(driver::IOCTL_GUARD_HOLD, le32(requestId), 0);
    // 0xFFFFFFFF stands for a failed call, apart from any status the daemon returns.
    return reply ? reply->status : 0xFFFFFFFFu;
}

std::uint32_t GuardWorld::answer(std::int32_t verdict, std::uint32_t requestId)
{
    const auto word = le32(static_cast<std::uint32_t>(verdict));
    const auto id = le32(requestId);
    // Eight bytes: the verdict word, then the request id.
    std::vector<std::uint8_t> input(word.begin(), word.end());
    input.insert(input.end(), id.begin(), id.end());
    auto reply = call(driver::IOCTL_GUARD_ANSWER, input, 0);
    return reply ? reply->status : 0xFFFFFFFFu;
}

std::uint32_t GuardWorld::answer(std::int32_t verdict)
{
    // Four bytes, the verdict alone, with no request id.
    auto reply = call(driver::IOCTL_GUARD_ANSWER, le32(static_cast<std::uint32_t>(verdict)), 0);
    return reply ? reply->status : 0xFFFFFFFFu;
}

std::string writeFile(const std::string& path, const std::string& content)
{
    // Binary mode writes the content byte for byte and replaces any old file; a failed write is
    // not reported, and the path is returned for use in the call.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

} // namespace vz::daemon::test

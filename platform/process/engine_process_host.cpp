#include "platform/process/engine_process_host.h"

#include "platform/process/child_process.h"

#include "common/environment.h"
#include "common/files.h"
#include "platform/linux/process_status.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::platform {

EngineProcessHost::EngineProcessHost(std::chrono::seconds startWithin, std::chrono::seconds reloadWithin)
    : m_startWithin(startWithin), m_reloadWithin(reloadWithin)
{
}

EngineProcessHost::~EngineProcessHost()
{
    stop();
}

namespace {

// The server that listens on the runtime folder's engine socket now, by the kernel's
// word on the listener (SO_PEERCRED); 0 when none answers.
pid_t listeningServer()
{
    const std::string path = environment::runtimeFolder() + "/engine/socket";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid() || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

// A server left by a service that ended without stopping it (killed: its server ends
// by the parent-death signal, which a server in the middle of loading real-size
// definitions sees only seconds later) holds the socket's lock, and the new service's
// server would give up. The one program of this installation found listening is ended,
// so that the new service's own takes its place at once.
void endLeftoverServer(const std::string& program)
{
    const pid_t leftover = listeningServer();
    if (leftover <= 0)
        return;
    if (files::linkTarget("/proc/" + std::to_string(leftover) + "/exe") != program)
        return;
    std::fprintf(stderr, "vodazedad-engine: pid %d, left by a service that ended, is replaced\n", static_cast<int>(leftover));
    if (::kill(leftover, SIGKILL) != 0)
        return;
    // Gone once its process (and so its lock) has gone: /proc keeps a zombie's entry
    // for its parent, whose state says so.
    for (int i = 0; i < 100; ++i) {
        const std::optional<ProcessStatus> status = processStatus(leftover);
        if (!status || status->state == 'Z' || status->state == 'X')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

Result<Success> EngineProcessHost::start(const std::string& installationFolder)
{
    stop();
    std::string folder = installationFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string program = folder + "/vodazedad-engine";
    endLeftoverServer(program);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    auto child = startChild({ program, "--folder", folder, "--for-service", "3" }, {}, -1, writeEnd.get());
    // Only the child holds the writing end now: a server that ends before its word is
    // heard at once (the end of the pipe), not after the whole start time.
    writeEnd.reset();
    if (!child)
        return child.error();
    m_pid = *child;
    m_lines = std::move(readEnd);
    m_buffer.clear();
    auto line = nextLine(m_startWithin);
    if (line && *line == "ready")
        return Success {};
    stop();
    return line ? Error::withText("vodazedad-engine", "did not start: " + *line) : line.error();
}

bool EngineProcessHost::running()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
        return true;
    m_pid = -1; // reaped, or not ours to wait for any more
    m_lines.reset();
    return false;
}

Result<Success> EngineProcessHost::reload()
{
    if (!running())
        return Error::withText("vodazedad-engine", "not running");
    if (::kill(m_pid, SIGHUP) != 0)
        return Error::fromErrno("kill", errno, "vodazedad-engine");
    auto line = nextLine(m_reloadWithin);
    if (!line)
        return line.error();
    if (*line == "switched")
        return Success {};
    if (line->rfind("kept ", 0) == 0)
        return Error { "vodazedad-engine", std::atoi(line->c_str() + 5), "the new definitions did not load" };
    return Error::withText("vodazedad-engine", "answered \"" + *line + "\" to a reload");
}

void EngineProcessHost::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // A server in the middle of a load sees the stop once the load is done.
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 200 && (waited = ::waitpid(m_pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waited == 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_lines.reset();
}

Result<std::string> EngineProcessHost::nextLine(std::chrono::seconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        if (!m_lines.valid())
            return Error::withText("vodazedad-engine", "not running");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return Error::withText("vodazedad-engine", "no answer within " + std::to_string(within.count()) + " s");
        pollfd waited { m_lines.get(), POLLIN, 0 };
        const int ready = ::poll(&waited, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return Error::fromErrno("poll", errno, "vodazedad-engine");
        if (ready <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(m_lines.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error::withText("vodazedad-engine", "ended before it answered");
        // Only short lines are expected: a peer that writes more is no engine of ours.
        if (m_buffer.size() + static_cast<std::size_t>(n) > 4096)
            return Error::withText("vodazedad-engine", "wrote more than its lines");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace vz::platform

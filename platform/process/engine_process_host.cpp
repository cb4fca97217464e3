#include "platform/process/engine_process_host.h"

#include "platform/process/child_process.h"

#include "common/environment.h"
#include "common/files.h"
#include "platform/linux/engine_account.h"
#include "platform/linux/process_status.h"
#include "platform/processes/proc_process_users.h"
#include "outside/savapi/engine_protocol.h"
#include "outside/savapi/engine_socket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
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

// A connection to the server that listens on the runtime folder's engine socket now,
// and who it is by the kernel's word (SO_PEERCRED); nothing when none answers.
struct Listener {
    UniqueFd socket;
    ucred peer {};
};

std::optional<Listener> listeningServer()
{
    Listener listener { savapi::protocol::connectTo(environment::runtimeFolder() + "/engine/socket",
        static_cast<int>(EngineProcessHost::kAdoptWithin.count())) };
    socklen_t length = sizeof listener.peer;
    if (!listener.socket.valid() || ::getsockopt(listener.socket.get(), SOL_SOCKET, SO_PEERCRED, &listener.peer, &length) != 0
        || listener.peer.pid <= 0)
        return std::nullopt;
    return listener;
}

// A server left by a service that ended without stopping it, and not taken over (it
// did not answer the takeover in time, or is no longer waiting for one), holds the
// socket's lock, and the new service's server would give up. The one program of this installation found listening is ended,
// so that the new service's own takes its place at once.
void endLeftoverServer(const std::string& program)
{
    const std::optional<Listener> listener = listeningServer();
    if (!listener)
        return;
    const pid_t leftover = listener->peer.pid;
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

bool EngineProcessHost::adopt(const std::string& program)
{
    std::optional<Listener> listener = listeningServer();
    if (!listener)
        return false;
    const pid_t server = listener->peer.pid;
    // Only this installation's program, under the engine's own user: a process of
    // another user listening there gets no pipe of ours. The listener's credentials
    // are those it had when it listened, as root: who it runs as now is its process's.
    const std::optional<EngineAccount> account = engineAccount();
    if (!account || ProcProcessUsers().userOf(server) != account->uid || files::linkTarget("/proc/" + std::to_string(server) + "/exe") != program)
        return false;
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, server, 0)));
    int fds[2];
    if (!process.valid() || ::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    using namespace savapi::protocol;
    // A server that has not seen its service's end yet refuses; it sees it at once.
    bool taken = false;
    for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listener = listeningServer();
            if (!listener || listener->peer.pid != server)
                return false;
        }
        Frame answer;
        taken = sendFrame(listener->socket.get(), encodeFrame(MessageType::Adopt, {}), writeEnd.get()) == Transfer::Done
            && receiveFrame(listener->socket.get(), Sender::Server, answer) == Transfer::Done && answer.type == MessageType::Result;
    }
    if (!taken)
        return false;
    writeEnd.reset();
    m_lines = std::move(readEnd);
    m_buffer.clear();
    auto line = nextLine(kAdoptWithin);
    if (!line || *line != "ready") {
        m_lines.reset();
        return false;
    }
    m_pid = server;
    m_adopted = std::move(process);
    std::fprintf(stderr, "vodazedad-engine: pid %d, left by a service that ended, is taken over with its definitions\n", static_cast<int>(server));
    return true;
}

Result<Success> EngineProcessHost::start(const std::string& installationFolder)
{
    stop();
    std::string folder = installationFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string program = folder + "/vodazedad-engine";
    // A server left by a service that was killed serves on for its successor: taken
    // over, it needs no new load of the definitions.
    if (adopt(program))
        return Success {};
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
    // Stopped (by a signal, or traced) it serves nobody: as good as ended.
    if (const std::optional<ProcessStatus> status = processStatus(m_pid); status && (status->state == 'T' || status->state == 't'))
        return false;
    if (m_adopted.valid()) {
        pollfd ended { m_adopted.get(), POLLIN, 0 };
        if (::poll(&ended, 1, 0) == 0)
            return true;
        m_pid = -1;
        m_adopted.reset();
        m_lines.reset();
        return false;
    }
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
    if (m_adopted.valid()) {
        // Not our child: its end is seen by its pidfd, and init reaps it. A stopped
        // one is continued, so that it sees the stop.
        ::syscall(SYS_pidfd_send_signal, m_adopted.get(), SIGTERM, nullptr, 0);
        ::syscall(SYS_pidfd_send_signal, m_adopted.get(), SIGCONT, nullptr, 0);
        pollfd ended { m_adopted.get(), POLLIN, 0 };
        if (::poll(&ended, 1, 10'000) == 0) {
            ::syscall(SYS_pidfd_send_signal, m_adopted.get(), SIGKILL, nullptr, 0);
            if (::poll(&ended, 1, 5'000) == 0) {
                // A process killed ends; it is only not reported yet.
            }
        }
        m_adopted.reset();
        m_pid = -1;
        m_lines.reset();
        return;
    }
    ::kill(m_pid, SIGTERM);
    // A stopped one is continued, so that it sees the stop; one in the middle of a
    // load sees it once the load is done.
    ::kill(m_pid, SIGCONT);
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

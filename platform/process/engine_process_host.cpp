#include "platform/process/engine_process_host.h"

#include "platform/process/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

Result<Success> EngineProcessHost::start(const std::string& installationFolder)
{
    stop();
    std::string folder = installationFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd readEnd(fds[0]);
    const UniqueFd writeEnd(fds[1]);
    auto child = startChild({ folder + "/vodazedad-engine", "--folder", folder, "--for-service", "3" }, {}, -1, writeEnd.get());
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

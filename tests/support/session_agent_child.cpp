/*
 * Runs a scripted session agent in a forked child and lets the test watch it through a shared log
 * file. The child takes the script's user and environment, connects to the service's runtime
 * folder, and drives an AgentSession whose view and launcher append one line per event. Its loop
 * feeds service messages to the session, turns menu ids from the command pipe into tray commands,
 * and answers alerts from the script's queue. The parent only reads the log (waitFor,
 * waitForLast), writes menu ids to the pipe, and kills the child.
 */
#include "tests/support/session_agent_child.h"

#include "platform/agent/agent_connection.h"
#include "platform/launcher/detached_launcher.h"
#include "service/session/agent_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace vz::test {

namespace {

namespace ap = service::agent_protocol;
using Clock = std::chrono::steady_clock;

// line() opens, appends and closes the file each time, so the parent sees each line once it is
// written.
class LoggingView final : public service::AgentView {
public:
    explicit LoggingView(const std::string& path) : m_path(path) {}
    void line(const std::string& text) const
    {
        std::ofstream out(m_path, std::ios::app);
        out << text << "\n";
    }
    void showTrayState(const ap::TrayState& s) override
    {
        line("state " + std::to_string(s.guard) + " " + std::to_string(s.alerting) + " " + std::to_string(s.automaticUpdates) + " "
            + std::to_string(s.protecting));
    }
    void showAlert(std::uint32_t id, const service::AlertInputs& inputs) override
    {
        // Picked up by the loop in runAgent, which answers it from the script.
        pendingAlert = id;
        line("alert " + inputs.folder + " " + inputs.file + " " + inputs.virusName + " " + std::to_string(inputs.repairable));
    }
    void closeAlert(std::uint32_t) override
    {
        // Clears any pending alert whatever the id, so a withdrawn alert is no longer answered.
        pendingAlert.reset();
        line("withdrawn");
    }
    void showMessage(const ap::MessageBox& box) override { line("message " + box.text + " | " + box.caption); }
    void showCommandOutcome(std::uint32_t menuId, ap::CommandOutcome outcome) override
    {
        line("outcome " + std::to_string(menuId) + " " + std::to_string(static_cast<int>(outcome)));
    }
    void showNotice(const service::DesktopNotice& notice) override
    {
        std::string body = notice.body;
        // Keeps a notice to one log line, which the line-by-line readers depend on.
        std::replace(body.begin(), body.end(), '\n', '/');
        line("notice " + notice.summary + " | " + body);
    }
    std::optional<std::uint32_t> pendingAlert;

private:
    std::string m_path;
};

// Logs each launch's result as the service will hear it.
class ReportingLauncher final : public ProgramLauncher {
public:
    ReportingLauncher(const LoggingView& view) : m_view(view) {}
    Result<void> startHidden(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder) override
    {
        auto started = m_real.startHidden(program, arguments, folder);
        // Logs 0 on success or the error code, then gives the same result back to the session.
        m_view.line("launch-result " + std::to_string(started ? 0 : started.error().code));
        return started;
    }

private:
    const LoggingView& m_view;
    platform::DetachedLauncher m_real;
};

// Exits with 3 when the user cannot be taken, 4 when no service answers, and 0 otherwise.
[[noreturn]] void runAgent(const AgentScript& script, int commands)
{
    if (!script.asRoot) {
        // Groups and gid are set first because after setuid the process can no longer change them.
        if (::setgroups(script.groups.size(), script.groups.data()) != 0 || ::setgid(script.gid) != 0 || ::setuid(script.uid) != 0)
            ::_exit(3);
    }
    for (const auto& [name, value] : script.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    LoggingView view(script.log);
    ReportingLauncher launcher(view);
    std::optional<platform::AgentConnection> connection;
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Retries every 50 ms for up to 20 s, since the service may not be listening yet.
    while (!connection && Clock::now() < until) {
        if (auto made = platform::AgentConnection::connect(script.runtimeFolder))
            connection.emplace(std::move(*made));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connection) {
        view.line("no service");
        ::_exit(4);
    }
    service::AgentSession session(view, launcher, [&](const ap::Message& m) { return static_cast<bool>(connection->send(m)); });
    session.connected();
    view.line("connected");
    std::size_t nextAnswer = 0;
    // Caps the agent's life at 280 s, so it ends even if it is never killed.
    const auto end = Clock::now() + std::chrono::seconds(280);
    while (Clock::now() < end) {
        pollfd fds[2] = { { connection->fd(), POLLIN, 0 }, { commands, POLLIN, 0 } };
        ::poll(fds, 2, 50);
        if (fds[0].revents != 0) {
            auto messages = connection->receive();
            // A failed receive means the service closed the connection, which the log records as
            // "lost".
            if (!messages) {
                view.line("lost");
                ::_exit(0);
            }
            for (const ap::Message& m : *messages) {
                if (!script.reportsLaunches && std::holds_alternative<ap::Launch>(m))
                    view.line("launch-kept-quiet");
                else
                    session.handle(m);
            }
        }
        if (fds[1].revents & POLLIN) {
            std::uint32_t menuId = 0;
            // A 4-byte pipe write arrives whole, so a menu id is never split.
            if (::read(commands, &menuId, sizeof menuId) == static_cast<ssize_t>(sizeof menuId))
                session.trayCommand(menuId);
        }
        // Answers are used in order, one per alert. With answers {A, B} and three alerts, the
        // third stays unanswered.
        if (view.pendingAlert && nextAnswer < script.answers.size()) {
            const service::AlertChoice choice = script.answers[nextAnswer++];
            session.answerAlert(*view.pendingAlert, choice);
            // Cleared so the same alert is not answered again on the next round.
            view.pendingAlert.reset();
            view.line("answered " + std::to_string(static_cast<int>(choice)));
        }
    }
    ::_exit(0);
}

} // namespace

uid_t nobodyUid()
{
    const passwd* pw = ::getpwnam("nobody");
    // Falls back to 65534 when the machine has no "nobody" account.
    return pw != nullptr ? pw->pw_uid : 65534;
}

gid_t nobodyGid()
{
    const passwd* pw = ::getpwnam("nobody");
    return pw != nullptr ? pw->pw_gid : 65534;
}

SessionAgentChild::SessionAgentChild(AgentScript script)
    : m_script(std::move(script))
{
    {
        // Truncated so lines from an earlier run cannot satisfy waitFor. chmod 0666 is needed
        // because the umask limits the create mode and the agent may run as another user.
        std::ofstream make(m_script.log, std::ios::trunc);
    }
    ::chmod(m_script.log.c_str(), 0666);
    int fds[2];
    // If the pipe cannot be made, no child is forked, m_pid stays -1, and kill() does nothing.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Closed in the parent when the constructor returns. The child keeps its copy because runAgent
    // never returns.
    platform::UniqueFd readEnd(fds[0]);
    m_commands = platform::UniqueFd(fds[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        m_commands.reset();
        runAgent(m_script, readEnd.get());
    }
}

SessionAgentChild::~SessionAgentChild()
{
    kill();
}

void SessionAgentChild::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Reset so a second kill() or the destructor does nothing.
    m_pid = -1;
}

std::string SessionAgentChild::log() const
{
    std::ifstream in(m_script.log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SessionAgentChild::waitFor(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto until = Clock::now() + limit;
    // Checks at least once even with a zero limit, rereading the whole log every 20 ms.
    do {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
}

bool SessionAgentChild::waitForLast(const std::string& prefix, const std::string& line, std::chrono::milliseconds limit) const
{
    const auto until = Clock::now() + limit;
    do {
        std::istringstream lines(log());
        std::string last;
        for (std::string each; std::getline(lines, each);) {
            // rfind(prefix, 0) == 0 tests for "starts with". With lines "state 1 0 1 1" and then
            // "state 0 0 1 1", the prefix "state " leaves last as the second line. If no line
            // matches, last stays empty.
            if (each.rfind(prefix, 0) == 0)
                last = each;
        }
        if (last == line)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
}

void SessionAgentChild::sendTrayCommand(std::uint32_t menuId)
{
    ignoreError(::write(m_commands.get(), &menuId, sizeof menuId), "an agent that is gone hears nothing");
}

} // namespace vz::test

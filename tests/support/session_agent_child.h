#pragma once

#include "platform/linux/unique_fd.h"
#include "service/verdicts/alert_port.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vz::test {

// How a test's session agent behaves.
struct AgentScript {
    std::string runtimeFolder;
    // What the agent saw, one line each; made here, writable by the agent's user.
    std::string log;
    // The user it runs as (root only when asked: the service must refuse it).
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::vector<gid_t> groups;
    bool asRoot = false;
    // The session's environment besides the test's own.
    std::vector<std::pair<std::string, std::string>> environment;
    // The answers to the alerts in turn; when they run out, alerts stay unanswered.
    std::vector<service::AlertChoice> answers;
    // False: a start the service asks for is neither made nor reported (an agent that
    // lies), only logged.
    bool reportsLaunches = true;
};

// A session agent in a process of its own, with the agent's logic and connection
// (service/session, platform/agent) and a view that logs instead of showing: the
// person at the screen is the script. Lines of the log:
//   connected | lost | state G A U | alert FOLDER FILE VIRUS R | answered N |
//   withdrawn | message TEXT | outcome MENU N | launch-result N | launch-kept-quiet |
//   notice SUMMARY | BODY (its lines joined by "/")
class SessionAgentChild {
public:
    explicit SessionAgentChild(AgentScript script);
    ~SessionAgentChild();
    SessionAgentChild(const SessionAgentChild&) = delete;
    SessionAgentChild& operator=(const SessionAgentChild&) = delete;

    // Waits until a line of the log contains `text`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) const;
    // Waits until the last line beginning with `prefix` is `line`.
    bool waitForLast(const std::string& prefix, const std::string& line, std::chrono::milliseconds limit) const;
    std::string log() const;
    void sendTrayCommand(std::uint32_t menuId);
    // Ends the agent at once (a session closed, an agent killed).
    void kill();
    pid_t pid() const { return m_pid; }

private:
    AgentScript m_script;
    pid_t m_pid = -1;
    platform::UniqueFd m_commands;
};

// The user nobody's ids.
uid_t nobodyUid();
gid_t nobodyGid();

} // namespace vz::test

/*
 * Writes a session-bus configuration into folder that listens on folder/bus, lets every user
 * connect, own any name and send anywhere, then runs dbus-daemon in the foreground in a child
 * process. --print-address makes the daemon write its address to the pipe, and the parent keeps
 * the text before the first newline. The address stays empty when the pipe, fork or exec fails or
 * the daemon closes the pipe first; the destructor sends SIGTERM and reaps the daemon.
 */
#include "tests/service/agent/private_session_bus.h"

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::test {

PrivateSessionBus::PrivateSessionBus(const std::string& folder)
{
    const std::string config = folder + "/bus.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << folder
            << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_daemon = ::fork();
    if (m_daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[0]);
        // The socket must be writable by the agent's user.
        ::umask(0);
        const std::string configArg = "--config-file=" + config;
        const std::string printArg = "--print-address=" + std::to_string(fds[1]);
        ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), printArg.c_str(), "--nofork", "--nopidfile", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_daemon < 0) {
        ::close(fds[0]);
        return;
    }
    char buffer[512];
    std::string line;
    ssize_t n = 0;
    // Reads chunks until a newline has arrived or the pipe ends; a partial address without a
    // newline is dropped.
    while (line.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (const std::size_t end = line.find('\n'); end != std::string::npos)
        m_address = line.substr(0, end);
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        ::waitpid(m_daemon, nullptr, 0);
    }
}

} // namespace vz::test

/*
 * Runs Xvfb in a child process and learns its display number through a pipe: -displayfd makes Xvfb
 * write the number it picked, ended by a newline, to the pipe's write end, which the parent reads
 * a byte at a time. A failed pipe, fork or exec leaves the name empty; the destructor ends and
 * reaps any server that was started.
 */
#include "tests/service/agent/private_display.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::test {

PrivateDisplay::PrivateDisplay()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_server = ::fork();
    if (m_server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[0]);
        // Xvfb's own output goes to /dev/null so it does not mix with the test's.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-ac", "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_server < 0) {
        ::close(fds[0]);
        return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        m_name = ":" + number;
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        ::waitpid(m_server, nullptr, 0);
    }
}

} // namespace vz::test

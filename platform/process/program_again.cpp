/*
 * Takes a running process's program, arguments, environment and standard error, and later starts a
 * fresh copy of it. `of` opens the pidfd first and the /proc folder after it. It reads exe,
 * cmdline and environ through that folder, takes the process's descriptor 2 with pidfd_getfd, and
 * then polls the pidfd, so that anything read after the pid was reused is refused. `start` forks
 * twice: the middle child starts a new session, forks the program and sends its pid up a
 * close-on-exec pipe before it exits. The caller reaps only the middle child, and the program is
 * left to init.
 */
#include "platform/process/program_again.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// The NUL-separated strings of a /proc file, read through `folder` (the process's).
Result<std::vector<std::string>> strings(int folder, const char* name)
{
    // The name is opened relative to the held folder, so it stays inside that process's folder
    // even if its pid number is reused.
    const UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Error::fromErrno("open", errno, name);
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error::fromErrno("read", errno, name);
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
        // The text is capped at 1 MiB (1u << 20 = 1048576 bytes). The check runs after each
        // append, so a larger file fails with E2BIG instead of growing without bound.
        if (text.size() > (1u << 20))
            return Error::fromErrno("read", E2BIG, name);
    }
    std::vector<std::string> found;
    // Splits on each NUL. "a\0b\0" (size 4) gives "a" (at 0 to 2), then "b" (at 2 to 4), and the
    // loop ends without an empty last string. Text with no final NUL still yields its last piece,
    // and empty text yields an empty list.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        found.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
}

// Builds the form execveat needs: pointers into `strings`, ended by nullptr. The list is valid
// only while `strings` lives and is not changed.
std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (const std::string& s : strings)
        list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

} // namespace

Result<ProgramAgain> ProgramAgain::of(pid_t pid)
{
    // Everything through the pidfd and the process's folder opened once: a pid reused
    // meanwhile reads as gone, not as another process.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.valid())
        return Error::fromErrno("pidfd_open", errno, std::to_string(pid));
    const UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return Error::fromErrno("open", errno, "/proc/" + std::to_string(pid));
    ProgramAgain again;
    again.m_program.reset(::openat(folder.get(), "exe", O_PATH | O_CLOEXEC));
    if (!again.m_program.valid())
        return Error::fromErrno("open", errno, "/proc/" + std::to_string(pid) + "/exe");
    auto arguments = strings(folder.get(), "cmdline");
    if (!arguments)
        return arguments.error();
    auto environment = strings(folder.get(), "environ");
    if (!environment)
        return environment.error();
    // An empty cmdline leaves no argv[0], which `start` names in its error, so it is refused.
    if (arguments->empty())
        return Error::fromErrno("read", EINVAL, "/proc/" + std::to_string(pid) + "/cmdline");
    again.m_arguments = std::move(*arguments);
    again.m_environment = std::move(*environment);
    // Its standard error is its log; input and output are /dev/null (holding another
    // process's pipe would keep its reader waiting).
    again.m_standard[0].reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    again.m_standard[1].reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Duplicates the process's own descriptor 2 into this one, so that the new program writes
    // where the old one did. If that fails, it writes to /dev/null.
    again.m_standard[2].reset(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), 2, 0)));
    if (!again.m_standard[2].valid())
        again.m_standard[2].reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Read after its folder: had it ended meanwhile, what was read may be another's.
    pollfd ended { process.get(), POLLIN, 0 };
    // A pidfd reads as ready once its process has ended. A zero-timeout poll that returns anything
    // but 0 (ready, or an error) counts as gone.
    if (::poll(&ended, 1, 0) != 0)
        return Error::fromErrno("pidfd", ESRCH, std::to_string(pid));
    return again;
}

Result<pid_t> ProgramAgain::start() const
{
    // Carries the program's pid from the middle child. Close-on-exec keeps both ends out of the
    // program that is exec'd.
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd readEnd(told[0]);
    UniqueFd writeEnd(told[1]);
    // Built before fork, so the children need not allocate before exec.
    const std::vector<char*> argv = pointers(m_arguments);
    const std::vector<char*> envp = pointers(m_environment);
    const pid_t middle = ::fork();
    if (middle < 0)
        return Error::fromErrno("fork", errno);
    if (middle == 0) {
        // The middle child ends at once, so that the program is init's, not ours.
        ::setsid();
        // The grandchild becomes the program. The middle child writes the fork result to the pipe,
        // including -1 when that fork failed, and then exits.
        const pid_t program = ::fork();
        if (program != 0) {
            const std::int32_t started = program;
            if (::write(writeEnd.get(), &started, sizeof started) != sizeof started)
                ::_exit(1);
            ::_exit(program > 0 ? 0 : 1);
        }
        // fork keeps the signal mask and exec would pass it on; it is cleared so that the program
        // starts with no signal blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 clears close-on-exec on descriptors 0 to 2, so these copies survive exec while the
        // held originals close.
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(m_standard[fd].get(), fd);
        ::execveat(m_program.get(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
        ::_exit(127);
    }
    // The caller's write end must be closed; otherwise the read below would block forever if the
    // middle child died without writing.
    writeEnd.reset();
    int status = 0;
    // Reaps the middle child, retrying on EINTR. Its status is not looked at: the pipe says
    // whether the program started.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    std::int32_t started = 0;
    // Fewer than 4 bytes (the middle child died before writing) or a value of 0 or below (its fork
    // failed) is an error.
    if (::read(readEnd.get(), &started, sizeof started) != sizeof started || started <= 0)
        return Error::fromErrno("fork", ECHILD, m_arguments.front());
    return static_cast<pid_t>(started);
}

} // namespace vz::platform

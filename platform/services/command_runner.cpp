#include "platform/services/command_runner.h"

#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vz::platform {

namespace {

std::string_view variableName(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

// This process's environment with the additions, built before fork: the child only
// calls functions that are safe after fork.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& additions)
{
    std::vector<std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& a : additions)
            replaced = replaced || variableName(a) == variableName(entry);
        if (!replaced)
            merged.emplace_back(entry);
    }
    merged.insert(merged.end(), additions.begin(), additions.end());
    return merged;
}

std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const auto& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<int> ProcessCommandRunner::run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return Error::fromErrno("execve", EINVAL, argv.empty() ? std::string {} : argv[0]);
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);

    // The child reports an exec failure through a close-on-exec pipe.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::fromErrno("pipe2", errno);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    pid_t child = ::fork();
    if (child < 0)
        return Error::fromErrno("fork", errno, argv[0]);
    if (child == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
        }
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        int err = errno;
        ignoreError(::write(writeEnd.get(), &err, sizeof err), "the child exits next; nothing else can be told");
        ::_exit(127);
    }
    writeEnd.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(readEnd.get(), &err, sizeof err)) < 0 && errno == EINTR) { }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    if (n == static_cast<ssize_t>(sizeof err))
        return Error::fromErrno("execve", err, argv[0]);
    if (waited < 0)
        return Error::fromErrno("waitpid", errno, argv[0]);
    if (!WIFEXITED(status))
        return Error::withText("waitpid", argv[0] + ": killed by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

} // namespace vz::platform

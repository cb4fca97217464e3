#include "platform/processes/run_as_user.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr int kNoRights = 255;

// Nothing of the child's may run with more than the user's rights.
bool takeRights(const UserRights& user)
{
    if (user.uid == 0)
        return true;
    std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0
        && ::setresuid(user.uid, user.uid, user.uid) == 0 && ::setuid(0) != 0;
}

} // namespace

std::optional<int> runAsUser(const UserRights& user, const std::function<int()>& work, std::chrono::milliseconds limit)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        if (!takeRights(user))
            ::_exit(kNoRights);
        const int answer = work();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(answer >= 0 && answer < kNoRights ? answer : kNoRights - 1);
    }
    // The child runs as the user, who may stop it: waiting without end would hold up
    // whoever waits here (the service's main thread, with the guard off meanwhile).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(100);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoRights)
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace vz::platform

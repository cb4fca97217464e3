#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vz::platform {

// Whose rights a piece of work runs with.
struct UserRights {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;
};

// Runs `work` in a child process of this one that has taken the user's rights (its
// groups, group and user, irrevocably) before it touches anything, and waits for it.
// The child's answer (0 to 254; anything else counts as 254), or nothing when the
// rights could not be taken or the child did not end normally. A root user keeps
// root's rights. The child shares nothing with this process but what fork copies, and
// the kernel keeps the user from tracing it once it has changed its rights. A child
// still running after `limit` (the user may stop it) is killed: nothing.
std::optional<int> runAsUser(const UserRights& user, const std::function<int()>& work,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace vz::platform

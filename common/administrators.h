#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vz {

// The installation's administrators are root and the members of this group, which the
// package makes: membership is trust like sudo's for this system (the machine's
// settings, the shared records and quarantine, the guard's switch, updates).
inline constexpr std::string_view AdministratorsGroup = "vodazedad";

// A user as the kernel knows a process or a peer: user, group, supplementary groups.
struct UserIdentity {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;
};

// `administrators` is the group's id, nothing when the machine has no such group
// (then only root is one).
bool isAdministrator(const UserIdentity& user, std::optional<std::uint32_t> administrators);

} // namespace vz

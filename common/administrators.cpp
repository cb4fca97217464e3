/*
 * Decides whether a user is an administrator: uid 0 always is, and anyone else only when the given
 * group is their primary or a supplementary group.
 */
#include "common/administrators.h"

#include <algorithm>

namespace vz {

bool isAdministrator(const UserIdentity& user, std::optional<std::uint32_t> administrators)
{
    if (user.uid == 0)
        return true;
    if (!administrators)
        return false;
    return user.gid == *administrators || std::find(user.groups.begin(), user.groups.end(), *administrators) != user.groups.end();
}

} // namespace vz

/*
 * Gathers this process's effective uid, gid and supplementary groups, and checks them with
 * isAdministrator against the gid looked up for AdministratorsGroup.
 */
#include "platform/processes/process_identity.h"

#include <grp.h>
#include <string>
#include <unistd.h>

namespace vz::platform {

UserIdentity processIdentity()
{
    UserIdentity user;
    user.uid = ::geteuid();
    user.gid = ::getegid();
    // With 0, getgroups gives only the count. The second call may return fewer, so only `got`
    // entries are kept, and -1 keeps none.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            user.groups.push_back(groups[static_cast<std::size_t>(i)]);
    }
    return user;
}

std::optional<std::uint32_t> administratorsGroupId()
{
    // getgrnam gives null when there is no such group or the lookup fails; both give nothing.
    if (const group* found = ::getgrnam(std::string(AdministratorsGroup).c_str()))
        return found->gr_gid;
    return std::nullopt;
}

bool processIsAdministrator()
{
    return isAdministrator(processIdentity(), administratorsGroupId());
}

} // namespace vz::platform

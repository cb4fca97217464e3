/*
 * Picks the uid and gid the engine server runs as from a configured number or name, else nobody,
 * and refuses uid 0 at every step.
 */
#include "platform/linux/engine_account.h"

#include "common/environment.h"

#include <algorithm>
#include <pwd.h>
#include <string>

namespace vz::platform {

std::optional<EngineAccount> engineAccount()
{
    const std::string wanted = environment::engineUser();
    // Fewer than ten digits always fit uid_t, so stoul cannot overflow; "1000" gives uid and gid
    // 1000.
    if (!wanted.empty() && wanted.size() < 10 && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto id = static_cast<uid_t>(std::stoul(wanted));
        if (id == 0)
            return std::nullopt;
        return EngineAccount { id, static_cast<gid_t>(id) };
    }
    if (const passwd* user = ::getpwnam(wanted.c_str()); user != nullptr && user->pw_uid != 0)
        return EngineAccount { user->pw_uid, user->pw_gid };
    if (const passwd* nobody = ::getpwnam("nobody"); nobody != nullptr && nobody->pw_uid != 0)
        return EngineAccount { nobody->pw_uid, nobody->pw_gid, false };
    return std::nullopt;
}

} // namespace vz::platform

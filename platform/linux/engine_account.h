#pragma once

#include <optional>
#include <sys/types.h>

namespace vz::platform {

// The account the shared engine's server runs as: VODAZEDAD_ENGINE_USER (a name, or a
// number that is both uid and gid: the tests take one no account uses), else the
// package's system user vodazedad-engine. Where that user does not exist (a build run
// by hand) it is nobody, `ownUser` false. Nothing when neither exists, or it is root.
struct EngineAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    bool ownUser = true;
};
std::optional<EngineAccount> engineAccount();

} // namespace vz::platform

#pragma once

#include "common/result.h"
#include "platform/linux/unique_fd.h"

#include <string>

namespace vz::engine_server {

// The listening socket of the shared engine, <runtime>/engine/socket, mode 0666 (plain
// users scan too). The folder belongs to root (0755) when the server starts as root,
// so that no user, nor the unprivileged user the server becomes, can put another
// socket in its place; otherwise it must belong to the server's user and be writable
// by nobody else. A lock file in the folder makes its holder the only server.
struct Endpoint {
    platform::UniqueFd folder;
    platform::UniqueFd lock;
    platform::UniqueFd listen; // non-blocking
    std::string path;
};

Result<Endpoint> openEndpoint(const std::string& runtimeFolder);

} // namespace vz::engine_server

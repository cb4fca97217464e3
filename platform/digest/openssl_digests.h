#pragma once

#include "vodazedad/shell/update_ports.h"

namespace vz::platform {

// MD5 (RFC 1321) and SHA-256 of files through OpenSSL's EVP interface. A file is opened without
// blocking and used only when it is a regular file, so a pipe or device in its place
// gives no digest instead of a hang.
class OpenSslDigests final : public update::FileDigests {
public:
    std::optional<std::string> md5OfFile(const std::string& path) override;
    std::optional<std::string> sha256OfFile(const std::string& path) override;
};

} // namespace vz::platform

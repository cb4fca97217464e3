#pragma once

#include "vodazedad/shell/update_ports.h"

#include <string>
#include <string_view>
#include <utility>

namespace vz::platform {

// Update lists signed with Ed25519 (through OpenSSL's EVP interface). A signature is
// the 64 raw bytes of RFC 8032's signature of the list's bytes.
//
// The installation trusts the public keys in PEM form ("-----BEGIN PUBLIC KEY-----")
// of the files *.pem in `keysFolder` (keys/ of the installation folder, which only
// root may write). Files that are not Ed25519 public keys are passed over.
class Ed25519ListSignatures final : public update::ListSignatures {
public:
    explicit Ed25519ListSignatures(std::string keysFolder)
        : m_keysFolder(std::move(keysFolder))
    {
    }

    Result<void> verify(std::string_view list, std::string_view signature) override;

private:
    std::string m_keysFolder;
};

// The publisher's side: the signature of `bytes` with the Ed25519 private key in PEM
// form ("-----BEGIN PRIVATE KEY-----").
Result<std::string> signWithEd25519(std::string_view privateKeyPem, std::string_view bytes);

// A new Ed25519 key pair as PEM texts: the private key, then the public key.
Result<std::pair<std::string, std::string>> makeEd25519KeyPair();

} // namespace vz::platform

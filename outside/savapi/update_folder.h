#pragma once

#include <string>

namespace vz::savapi {

// The list of an update folder, as the signature update of the installations reads
// it: "FILE=ANTIVIR.VDF", then "SIZE=" its size in bytes, "SHA256=" and "MD5=" its
// digests in lower-case hexadecimal, lines ended with CR LF; beside it "update.ini.sig",
// the Ed25519 signature of the list's bytes, which every installation checks against
// the public keys it trusts.
inline constexpr const char* UpdateListName = "update.ini";
inline constexpr const char* UpdateListSignatureName = "update.ini.sig";
inline constexpr const char* PublishedDefinitionsName = "ANTIVIR.VDF";

// Lists the definitions file of `folder`, signs the list with the Ed25519 private key
// in `privateKeyPath` (PEM), and writes the signature and then the list beside it,
// each through a new file renamed over the old. An installation that reads the folder
// while it changes sees a list and a signature that do not match, takes nothing and
// tries again later. Throws std::runtime_error with the reason.
void writeUpdateList(const std::string& folder, const std::string& privateKeyPath);

} // namespace vz::savapi

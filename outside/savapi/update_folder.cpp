// The update folder the definitions program publishes for the signature update.
#include "outside/savapi/update_folder.h"

#include "common/files.h"
#include "common/paths.h"
#include "platform/digest/list_signatures.h"
#include "platform/digest/openssl_digests.h"

#include <stdexcept>

namespace vz::savapi {

namespace {

// Through a new file renamed over the old, so a web server never serves half of one.
void replace(const std::string& path, const std::string& content)
{
    // The content goes to a new file that is then renamed over the old one, and any failure is
    // thrown with the path and the reason.
    if (auto written = files::replaceFile(path, content); !written)
        throw std::runtime_error("cannot write " + path + ": " + written.error().text());
}

} // namespace

void writeUpdateList(const std::string& folder, const std::string& privateKeyPath)
{
    // At most 16 KiB of the key file is read, which is enough for a PEM key.
    auto key = files::readFileStart(privateKeyPath, 16 * 1024);
    if (!key)
        throw std::runtime_error("cannot read the signing key: " + key.error().text());
    const std::string definitions = paths::join(folder, PublishedDefinitionsName);
    auto status = files::status(definitions);
    platform::OpenSslDigests digests;
    // Both digests are computed before any failure is checked, so one message covers an unreadable
    // or missing definitions file.
    std::optional<std::string> sha256 = digests.sha256OfFile(definitions), md5 = digests.md5OfFile(definitions);
    if (!status || !sha256 || !md5)
        throw std::runtime_error("cannot read " + definitions);
    // The list looks like "FILE=ANTIVIR.VDF\r\nSIZE=1048576\r\nSHA256=…\r\nMD5=…\r\n".
    const std::string list = std::string("FILE=") + PublishedDefinitionsName + "\r\nSIZE=" + std::to_string(status->size)
        + "\r\nSHA256=" + *sha256 + "\r\nMD5=" + *md5 + "\r\n";
    // The signature covers these exact bytes, so any change to the list, even to a line ending,
    // fails verification.
    auto signature = platform::signWithEd25519(*key, list);
    if (!signature)
        throw std::runtime_error("cannot sign the list with " + privateKeyPath + ": " + signature.error().detail);
    replace(paths::join(folder, UpdateListSignatureName), *signature);
    replace(paths::join(folder, UpdateListName), list);
}

} // namespace vz::savapi

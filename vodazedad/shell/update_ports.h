#pragma once

#include "common/engine/engine_records.h"
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vz::update {

// Bytes received so far and the whole size when the server told it.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The internet client of the signature update. Every address is fetched afresh, never
// from a cache; a server error (404, 500, ...) or a cut transfer is a failure.
inline constexpr const char* TargetCreateCall = "create";
// The call of a failure the server answered with an HTTP error: it is reachable, and
// the connection is not what failed.
inline constexpr const char* ServerAnswerCall = "HTTP";

class Downloader {
public:
    virtual ~Downloader() = default;
    // The whole resource as text; a failure when it is longer than `maxBytes`.
    virtual Result<std::string> fetchText(const std::string& url, std::size_t maxBytes) = 0;
    // Writes the resource into the new file `target`, which must not exist yet (it is
    // created exclusively and never through a link). A target that cannot be created
    // fails with the call TargetCreateCall; on any other failure the file may hold a part.
    // A resource longer than `maxBytes` (the size the signed list gives) is cut off as
    // soon as the transfer passes it, and fails.
    virtual Result<void> downloadToNewFile(const std::string& url, const std::string& target, std::uint64_t maxBytes,
        const DownloadProgress& progress) = 0;
};

// Digests of files.
class FileDigests {
public:
    virtual ~FileDigests() = default;
    // MD5 of the whole regular file as 32 lower-case hexadecimal digits; nothing when
    // it cannot be opened for reading or is no regular file.
    virtual std::optional<std::string> md5OfFile(const std::string& path) = 0;
    // SHA-256 of the whole regular file as 64 lower-case hexadecimal digits; nothing
    // when it cannot be read.
    virtual std::optional<std::string> sha256OfFile(const std::string& path) = 0;
};

// The detached signature of an update list: "update.ini.sig" beside "update.ini", an
// Ed25519 signature of the list's bytes exactly as fetched, by one of the keys the
// installation trusts (keys/*.pem of the installation folder).
inline constexpr const char* ListSignatureName = "update.ini.sig";
inline constexpr std::size_t MaxListSignatureSize = 4096;

class ListSignatures {
public:
    virtual ~ListSignatures() = default;
    // Success when `signature` signs `list` by a trusted key; otherwise the reason
    // (no key is trusted, the signature is not valid for any trusted key, ...).
    virtual Result<void> verify(std::string_view list, std::string_view signature) = 0;
};

// The installation's definitions compiler, run for a folder of signature databases.
class DefinitionsCompiler {
public:
    virtual ~DefinitionsCompiler() = default;
    // Writes the new file `output` from the databases of `folder` (containers verified
    // by their digital signatures); the failure's text says why in the compiler's words.
    virtual Result<void> compile(const std::string& folder, const std::string& output) = 0;
};

// Starts an engine on a definitions file that is not installed yet, to know that it
// loads and what it holds before it replaces anything.
class DefinitionsTrial {
public:
    virtual ~DefinitionsTrial() = default;
    // What the engine loaded; the failure's code is the engine's answer.
    virtual Result<engine::EngineInfo> load(const std::string& definitions) = 0;
};

} // namespace vz::update

/*
 * Loads an engine module and starts its engine, reads the settings file, and reads a definitions
 * file's identity from its header alone. loadEngine checks the module file and opens it never to
 * be unloaded. It asks AVE_GetModule for the interface version and creates the engine, then binds
 * the library, the call table and the engine into one LoadedEngine. readIdentity takes a shared
 * lock, checks the header and pairs what it declares with the settings' limits.
 */
#include "outside/savapi/engine_loader.h"

#include "outside/savapi/definitions_format.h"
#include "outside/savapi/module_file.h"
#include "outside/savapi/regular_file.h"
#include "outside/savapi/savapi.h"

#include <cerrno>
#include <sys/file.h>

namespace vz::savapi {

namespace {

// Reads a little-endian 32-bit value; at + 4 must lie within bytes.
std::uint32_t little32(std::string_view bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

} // namespace

bool readSettings(const char* path, EngineSettings& settings)
{
    constexpr std::uint64_t MaxSettingsBytes = 1u << 20;
    // No path means the defaults; settings is left untouched and the answer is true.
    if (!path || !*path)
        return true;
    const RegularFile file = openRegularFile(path);
    // A missing file also means the defaults; any other open failure is false.
    if (!file.valid())
        return file.error == ENOENT;
    if (file.size > MaxSettingsBytes)
        return false;
    std::string text;
    int error = 0;
    return readExactly(file.fd.get(), 0, static_cast<std::size_t>(file.size), text, error) && parseEngineSettings(text, settings);
}

EngineLoad loadEngine(const std::string& modulePath, const std::string& definitionsPath, const EngineSettings& settings)
{
    EngineLoad load;
    load.status = SAVAPI_INIT_MODULE_UNUSABLE;
    // Every failure before create leaves the status as SAVAPI_INIT_MODULE_UNUSABLE.
    if (!isCompleteModule(modulePath))
        return load;
    // The module leaves its message callback with libclamav, which outlives it.
    auto module = platform::DynamicLibrary::open(modulePath, platform::DynamicLibrary::Unload::Never);
    if (!module)
        return load;
    const auto getModule = reinterpret_cast<AveGetModuleFn>(module->symbol("AVE_GetModule"));
    const AveModule* api = getModule ? getModule(AVE_INTERFACE_VERSION) : nullptr;
    // The version in the returned table is checked too, not only the one asked for.
    if (!api || api->interfaceVersion != AVE_INTERFACE_VERSION)
        return load;

    const AveSettings aveSettings { settings.temporaryParent.c_str(), settings.maxFileSize, settings.maxScanSize, settings.maxRecursion, settings.maxFiles,
        settings.verdictCacheEntries };
    AveEngine* engine = nullptr;
    // create's answer becomes the SAVAPI status; the engine is kept only on AveOk.
    load.status = api->create(definitionsPath.c_str(), &aveSettings, &engine, &load.definitions);
    if (load.status == AveOk)
        load.engine = std::make_shared<const LoadedEngine>(std::move(*module), api, engine);
    return load;
}

bool readIdentity(const std::string& definitionsPath, const EngineSettings& settings, protocol::EngineIdentity& identity)
{
    const RegularFile file = openRegularFile(definitionsPath);
    // The non-blocking shared lock fails at once while another holder keeps an exclusive lock.
    if (!file.valid() || ::flock(file.fd.get(), LOCK_SH | LOCK_NB) != 0)
        return false;
    std::string header;
    int error = 0;
    std::uint64_t declared = 0;
    // The declared size must equal the file's real size, so a file that is still growing or has
    // been cut short gives no identity.
    if (file.size < HeaderSize || !readExactly(file.fd.get(), 0, HeaderSize, header, error) || checkDefinitionsHeader(header, declared) != ParseStatus::Ok
        || declared != file.size)
        return false;
    identity = protocol::EngineIdentity {};
    identity.year = static_cast<std::uint16_t>(static_cast<unsigned char>(header[16]) | static_cast<unsigned char>(header[17]) << 8);
    identity.month = static_cast<std::uint8_t>(header[18]);
    identity.day = static_cast<std::uint8_t>(header[19]);
    for (std::size_t i = 0; i < 4; ++i)
        identity.version[i] = static_cast<std::uint8_t>(header[20 + i]);
    identity.declaredSignatures = little32(header, 24);
    identity.definitionsSize = declared;
    // The body CRC separates files that share a date, version and signature count but differ in
    // content.
    identity.contentCrc = little32(header, 40);
    identity.maxFileSize = settings.maxFileSize;
    identity.maxScanSize = settings.maxScanSize;
    identity.maxRecursion = settings.maxRecursion;
    identity.maxFiles = settings.maxFiles;
    return true;
}

} // namespace vz::savapi

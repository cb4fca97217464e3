/*
 * Builds a ServedEngine from the module, definitions and settings files of one folder, and returns
 * an Error at the first step that fails. The definitions' identity is read before the engine loads
 * and again after. The second read must match the first in definitions and limits, so an engine
 * whose definitions changed during the load is refused. The identity that is served is the second
 * read, completed with the values the load reported.
 */
#include "outside/engine_server/served_engine.h"

#include "outside/savapi/engine_loader.h"

#include <cstring>

namespace vz::engine_server {

Result<std::shared_ptr<const ServedEngine>> loadServedEngine(const std::string& folder)
{
    const std::string module = folder + "/AVEWIN32.DLL";
    const std::string definitions = folder + "/ANTIVIR.VDF";
    const std::string settingsPath = folder + "/QelAv.SCH";

    savapi::EngineSettings settings;
    if (!savapi::readSettings(settingsPath.c_str(), settings))
        return Error { "QelAv.SCH", 6, settingsPath + " holds a value the engine cannot use" };
    savapi::protocol::EngineIdentity before;
    if (!savapi::readIdentity(definitions, settings, before))
        return Error { "ANTIVIR.VDF", 4, definitions + " cannot be read, is being replaced or is not sound" };
    // A nonzero status means the load failed; that status becomes both the error's number and part
    // of its text.
    savapi::EngineLoad load = savapi::loadEngine(module, definitions, settings);
    if (load.status != 0)
        return Error { "engine start", load.status, "the engine did not start (" + std::to_string(load.status) + ")" };
    auto served = std::make_shared<ServedEngine>();
    if (!savapi::readIdentity(definitions, settings, served->identity) || !served->identity.sameDefinitionsAndLimits(before))
        return Error { "ANTIVIR.VDF", 2, definitions + " was replaced while it loaded" };
    // The signature count and the two versions come from the load itself, not from the header
    // read.
    served->identity.loadedSignatures = load.definitions.signatures;
    std::memcpy(served->identity.engineVersion, load.definitions.engineVersion, sizeof served->identity.engineVersion);
    std::memcpy(served->identity.moduleVersion, load.engine->api().moduleVersion, sizeof served->identity.moduleVersion);
    // The handle is wrapped only after every check has passed.
    served->engine = std::make_shared<savapi::PrivateEngine>(load.engine);
    return std::shared_ptr<const ServedEngine>(std::move(served));
}

} // namespace vz::engine_server

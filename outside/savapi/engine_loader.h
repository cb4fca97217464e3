#pragma once

#include "outside/savapi/ave_module.h"
#include "outside/savapi/engine_protocol.h"
#include "outside/savapi/engine_settings.h"
#include "platform/dynlib/dynamic_library.h"

#include <memory>
#include <string>

// Loading an engine of one's own: the module by path, then its engine with the
// definitions and settings. SAVAPI_Init and the shared engine (vodazedad-engine) load
// the same way, so that both answer alike.
namespace vz::savapi {

// One started engine: the module stays loaded until its engine is gone.
class LoadedEngine {
public:
    LoadedEngine(platform::DynamicLibrary module, const AveModule* api, AveEngine* engine)
        : m_module(std::move(module)), m_api(api), m_engine(engine)
    {
    }
    ~LoadedEngine() { m_api->destroy(m_engine); }
    LoadedEngine(const LoadedEngine&) = delete;
    LoadedEngine& operator=(const LoadedEngine&) = delete;

    const AveModule& api() const { return *m_api; }
    const AveEngine* engine() const { return m_engine; }

private:
    platform::DynamicLibrary m_module;
    const AveModule* m_api;
    AveEngine* m_engine;
};

// Reads QelAv.SCH; a missing file (or no path) means the defaults. Anything but a
// regular file of a sensible size is a settings file the engine cannot use.
bool readSettings(const char* path, EngineSettings& settings);

struct EngineLoad {
    int status = 0; // SAVAPI_Init's answer
    std::shared_ptr<const LoadedEngine> engine;
    AveDefinitionsInfo definitions {};
};
// Loads the module and starts its engine with the definitions and the settings read.
EngineLoad loadEngine(const std::string& modulePath, const std::string& definitionsPath, const EngineSettings& settings);

// What the definitions file says of itself in its header (date, version, signatures,
// size, checksum) with the limits of `settings`: a shared engine serves a caller only
// when both are the same. False when the header cannot be read or is not sound, or
// a writer holds the file locked: the private load then says why.
bool readIdentity(const std::string& definitionsPath, const EngineSettings& settings, protocol::EngineIdentity& identity);

} // namespace vz::savapi

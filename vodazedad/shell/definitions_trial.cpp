/*
 * Tries candidate definitions by starting an engine from the installation folder, with only the
 * definitions path replaced.
 */
#include "vodazedad/shell/definitions_trial.h"

#include "common/engine/scan_engine.h"

namespace vz::update {

Result<engine::EngineInfo> EngineDefinitionsTrial::load(const std::string& definitions)
{
    engine::EnginePaths paths = engine::EnginePaths::inFolder(m_folder);
    paths.definitions = definitions;
    auto started = engine::ScanEngine::start(m_loader, paths);
    if (!started)
        return started.error();
    // The answer is the started engine's own info, or the start's error.
    return (*started)->info();
}

} // namespace vz::update

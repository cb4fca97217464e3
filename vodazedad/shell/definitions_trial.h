#pragma once

#include "common/engine/shared_library.h"
#include "vodazedad/shell/update_ports.h"

#include <string>

namespace vz::update {

// Starts an engine of the installation folder (its library, module and settings) on
// the candidate definitions and shuts it down again: the definitions load, and their
// signature count is the engine's own count, before they replace anything.
class EngineDefinitionsTrial final : public DefinitionsTrial {
public:
    EngineDefinitionsTrial(SharedLibraryLoader& loader, std::string installationFolder)
        : m_loader(loader)
        , m_folder(std::move(installationFolder))
    {
    }

    Result<engine::EngineInfo> load(const std::string& definitions) override;

private:
    SharedLibraryLoader& m_loader;
    std::string m_folder;
};

} // namespace vz::update

#pragma once

#include "outside/savapi/ave_module.h"
#include "outside/savapi/engine_loader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vz::savapi {

// What a SAVAPI handle calls: the module's calls on an engine of the process's own,
// or the same calls answered by the shared engine.
class EngineHandle {
public:
    virtual ~EngineHandle() = default;
    virtual AveResult scanDescriptor(int fd, const char* name, std::uint16_t options) const = 0;
    virtual AveResult scanMemory(const void* data, std::size_t size, const char* name, std::uint16_t options) const = 0;
    virtual AveResult repairDescriptor(int fd, const char* virusName) const = 0;
    // The detection names, each ended by "\n", and a zero, copied when they fit;
    // answers the bytes needed (0 when they cannot be had).
    virtual std::size_t virusNames(char* buffer, std::size_t size) const = 0;
};

// An engine loaded into this process.
class PrivateEngine final : public EngineHandle {
public:
    explicit PrivateEngine(std::shared_ptr<const LoadedEngine> engine) : m_engine(std::move(engine)) {}

    AveResult scanDescriptor(int fd, const char* name, std::uint16_t options) const override
    {
        AveResult result {};
        m_engine->api().scanDescriptor(m_engine->engine(), fd, name, options, &result);
        return result;
    }
    AveResult scanMemory(const void* data, std::size_t size, const char* name, std::uint16_t options) const override
    {
        AveResult result {};
        m_engine->api().scanMemory(m_engine->engine(), data, size, name, options, &result);
        return result;
    }
    AveResult repairDescriptor(int fd, const char* virusName) const override
    {
        AveResult result {};
        m_engine->api().repairDescriptor(m_engine->engine(), fd, virusName, &result);
        return result;
    }
    std::size_t virusNames(char* buffer, std::size_t size) const override
    {
        return m_engine->api().virusNames(m_engine->engine(), buffer, size);
    }

private:
    std::shared_ptr<const LoadedEngine> m_engine;
};

} // namespace vz::savapi

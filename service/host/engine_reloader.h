#pragma once

#include "common/engine/scan_engine.h"
#include "common/engine/shared_library.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vz::service {

// Loads a new engine beside the running one on a thread of its own, so that the guard
// goes on testing every open with the old engine while the new definitions load (with
// the real databases that takes seconds) and switches only to an engine that started.
// Until the switch both engines are in memory. `beforeLoad` runs on that thread before
// each load (the shared engine switches first, so that the new handle finds it).
class EngineReloader {
public:
    EngineReloader(SharedLibraryLoader& loader, engine::EnginePaths paths, std::function<void()> beforeLoad = {});
    ~EngineReloader();
    EngineReloader(const EngineReloader&) = delete;
    EngineReloader& operator=(const EngineReloader&) = delete;

    // Starts a load; during one, asks for another once it ends (the definitions may
    // have changed again meanwhile).
    void request();
    bool loading() const;
    // A finished load since the last call: the started engine, or its failure (the
    // engine's answer in the error's code). Called by the thread that owns the engines.
    std::optional<Result<std::unique_ptr<engine::ScanEngine>>> take();

private:
    void start();

    SharedLibraryLoader& m_loader;
    engine::EnginePaths m_paths;
    std::function<void()> m_beforeLoad;
    mutable std::mutex m_mutex;
    std::thread m_thread;
    bool m_running = false;
    bool m_again = false;
    std::optional<Result<std::unique_ptr<engine::ScanEngine>>> m_done;
};

} // namespace vz::service

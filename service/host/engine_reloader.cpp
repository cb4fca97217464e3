/*
 * Runs one engine load at a time on a background thread and keeps at most one finished result for
 * take. A request made during a load is remembered and started by take once the current result is
 * collected.
 */
#include "service/host/engine_reloader.h"

namespace vz::service {

EngineReloader::EngineReloader(SharedLibraryLoader& loader, engine::EnginePaths paths, std::function<void()> beforeLoad)
    : m_loader(loader)
    , m_paths(std::move(paths))
    , m_beforeLoad(std::move(beforeLoad))
{
}

EngineReloader::~EngineReloader()
{
    if (m_thread.joinable())
        m_thread.join();
}

void EngineReloader::request()
{
    std::lock_guard lock(m_mutex);
    // Only flagged: take starts the repeat after collecting this load's result.
    if (m_running) {
        m_again = true;
        return;
    }
    start();
}

bool EngineReloader::loading() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

// With the mutex held.
void EngineReloader::start()
{
    // Assigning to a joinable std::thread would call std::terminate, so the previous thread is
    // joined first.
    if (m_thread.joinable())
        m_thread.join(); // ended already: m_running was false
    m_running = true;
    m_thread = std::thread([this] {
        if (m_beforeLoad)
            m_beforeLoad();
        auto started = engine::ScanEngine::start(m_loader, m_paths);
        std::lock_guard lock(m_mutex);
        // A result nobody took yet is older than this one: it goes.
        m_done.emplace(std::move(started));
        m_running = false;
    });
}

std::optional<Result<std::unique_ptr<engine::ScanEngine>>> EngineReloader::take()
{
    std::optional<Result<std::unique_ptr<engine::ScanEngine>>> done;
    std::lock_guard lock(m_mutex);
    if (!m_done)
        return done;
    done.swap(m_done);
    // The queued load starts only after a result has been taken.
    if (m_again && !m_running) {
        m_again = false;
        start();
    }
    return done;
}

} // namespace vz::service

/*
 * Measures ticks on one mutex and condition variable: stop sets m_stopping, which ends every
 * waitTick and pause, and wake sets m_woken, which the next waitTick consumes.
 */
#include "driver/tick_source.h"

namespace vz::driver {

TickWait SteadyTickSource::waitTick()
{
    std::unique_lock lock(m_lock);
    const bool early = m_stopped.wait_for(lock, kHoldTick, [this] { return m_stopping || m_woken; });
    if (m_stopping)
        return TickWait::Stopped;
    // Cleared so one wake() ends one wait, even a wait begun after it.
    m_woken = false;
    return early ? TickWait::Woken : TickWait::Tick;
}

void SteadyTickSource::wake()
{
    {
        std::lock_guard lock(m_lock);
        m_woken = true;
    }
    m_stopped.notify_all();
}

void SteadyTickSource::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_lock);
    m_stopped.wait_for(lock, duration, [this] { return m_stopping; });
}

void SteadyTickSource::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_stopped.notify_all();
}

} // namespace vz::driver

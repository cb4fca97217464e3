/*
 * Hands out the hold worker's ticks one at a time from the test thread. waitTick parks the worker
 * until advance grants a tick, deliverWake grants a wake, or stop is called. Granted and consumed
 * counts, a waiting flag and a wake flag share one mutex and condition variable. advance and
 * deliverWake return only when the worker is back in waitTick, so its handling is over by then.
 * Simulated time moves only with consumed ticks.
 */
#include "driver/simulated/manual_tick_source.h"

namespace vz::driver::sim {

TickWait ManualTickSource::waitTick()
{
    std::unique_lock lock(m_lock);
    // Raised before notifying so that a waiting advance or deliverWake sees the worker parked.
    m_workerWaiting = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_stopped || m_granted > m_consumed || m_wakeGranted; });
    if (m_stopped)
        return TickWait::Stopped;
    m_workerWaiting = false;
    if (m_wakeGranted) {
        m_wakeGranted = false;
        m_changed.notify_all();
        return TickWait::Woken;
    }
    ++m_consumed;
    // Each consumed tick adds one kHoldTick to the clock that pause watches.
    m_nowMs += kHoldTick.count();
    m_changed.notify_all();
    return TickWait::Tick;
}

void ManualTickSource::wake()
{
    std::lock_guard lock(m_lock);
    // Only counted: the worker is released by deliverWake, not here.
    ++m_wakes;
}

void ManualTickSource::deliverWake()
{
    std::unique_lock lock(m_lock);
    // Waits until the worker is parked with no tick or wake pending, so only one grant is ever
    // outstanding.
    m_changed.wait(lock, [this] { return m_stopped || (m_workerWaiting && m_consumed == m_granted && !m_wakeGranted); });
    if (m_stopped)
        return;
    m_wakeGranted = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_stopped || (m_workerWaiting && !m_wakeGranted); });
}

std::uint64_t ManualTickSource::wakes() const
{
    std::lock_guard lock(m_lock);
    return m_wakes;
}

void ManualTickSource::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_lock);
    const std::int64_t until = m_nowMs + duration.count();
    // Returns only once consumed ticks carry the clock to `until`, or on stop; without advance it
    // blocks.
    m_changed.wait(lock, [&] { return m_stopped || m_nowMs >= until; });
}

void ManualTickSource::stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    m_changed.notify_all();
}

void ManualTickSource::advance(int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_stopped || (m_workerWaiting && m_consumed == m_granted && !m_wakeGranted); });
        if (m_stopped)
            return;
        ++m_granted;
        m_changed.notify_all();
        // Back in waitTick with nothing left to take: the tick has been handled.
        m_changed.wait(lock, [this] { return m_stopped || (m_workerWaiting && m_consumed == m_granted); });
    }
}

int ManualTickSource::advanceUntil(const std::function<bool()>& done, int limit)
{
    int handed = 0;
    // `done` is checked before each tick, so 0 is returned when it already holds; `limit` caps the
    // ticks handed.
    while (handed < limit && !done()) {
        advance(1);
        ++handed;
    }
    return handed;
}

std::int64_t ManualTickSource::nowMs() const
{
    std::lock_guard lock(m_lock);
    return m_nowMs;
}

std::uint64_t ManualTickSource::ticksHandled() const
{
    std::lock_guard lock(m_lock);
    return m_consumed;
}

} // namespace vz::driver::sim

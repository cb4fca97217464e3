/*
 * Keeps held opens in a mutex-guarded deque, plus a side list of opens whose cancel routine the
 * platform had already claimed. Each taker removes matching opens under the lock and tries to
 * clear their cancel routine. When clearing fails, the open goes to the side list and the caller
 * learns it through leftToCancelRoutine. removeForCancel searches both lists, so a cancel routine
 * still finds an open that a taker removed.
 */
#include "driver/hold_queue.h"

#include <algorithm>

namespace vz::driver {

bool HoldQueue::append(const HeldOpen& open, const std::function<void()>& whileQueued)
{
    std::lock_guard lock(m_lock);
    // A full queue refuses the open with nothing queued; the caller decides what happens to it.
    if (m_queue.size() >= m_limit)
        return false;
    m_queue.push_back(open);
    // Run under the lock, so the cancel routine is in place before any taker, clearing it under
    // the same lock, can see the open.
    whileQueued();
    return true;
}

template <typename Predicate>
std::vector<HoldQueue::Taken> HoldQueue::takeWhere(Predicate wanted, bool firstOnly)
{
    std::vector<Taken> taken;
    std::lock_guard lock(m_lock);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (!wanted(*it)) {
            ++it;
            continue;
        }
        HeldOpen open = *it;
        it = m_queue.erase(it);
        // clearCancelRoutine fails when the platform has already taken the routine; the open is
        // then parked for removeForCancel.
        const bool cancelling = !open.request->clearCancelRoutine();
        if (cancelling)
            m_cancelling.push_back(open);
        taken.push_back(Taken { open, cancelling });
        // firstOnly stops after the first match, which with an always-true predicate is the oldest
        // open.
        if (firstOnly)
            break;
    }
    return taken;
}

std::vector<HoldQueue::Taken> HoldQueue::takeAll()
{
    return takeWhere([](const HeldOpen&) { return true; }, false);
}

std::optional<HoldQueue::Taken> HoldQueue::takeFirst()
{
    std::vector<Taken> taken = takeWhere([](const HeldOpen&) { return true; }, true);
    if (taken.empty())
        return std::nullopt;
    return taken.front();
}

std::vector<HoldQueue::Taken> HoldQueue::takeRequest(std::uint32_t requestId)
{
    return takeWhere([requestId](const HeldOpen& open) { return open.requestId == requestId; }, false);
}

std::vector<HoldQueue::Taken> HoldQueue::takeWaitingSince(std::uint64_t tick)
{
    // With tick 10, opens that began waiting at 3 or 10 are taken and one at 11 stays.
    return takeWhere([tick](const HeldOpen& open) { return open.since <= tick; }, false);
}

std::optional<HeldOpen> HoldQueue::removeForCancel(const Request& request)
{
    std::lock_guard lock(m_lock);
    auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const HeldOpen& open) { return open.request == &request; });
    if (queued != m_queue.end()) {
        HeldOpen open = *queued;
        m_queue.erase(queued);
        return open;
    }
    // The second search serves an open a taker had moved aside while it was being cancelled.
    auto aside = std::find_if(m_cancelling.begin(), m_cancelling.end(), [&](const HeldOpen& open) { return open.request == &request; });
    if (aside != m_cancelling.end()) {
        HeldOpen open = *aside;
        m_cancelling.erase(aside);
        return open;
    }
    return std::nullopt;
}

std::size_t HoldQueue::count() const
{
    std::lock_guard lock(m_lock);
    // Opens parked for their cancel routine are not counted.
    return m_queue.size();
}

bool HoldQueue::holdsRequest(std::uint32_t requestId) const
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_queue.begin(), m_queue.end(), [requestId](const HeldOpen& open) { return open.requestId == requestId; });
}

} // namespace vz::driver

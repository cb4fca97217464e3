/*
 * Runs queued tests on a fixed pool of threads: submit queues each test with a shared Test, a
 * worker takes the oldest one whose user is under the per-user limit, runs it outside the lock and
 * stores its result in that Test, and the caller waits on it for a limited time. The destructor
 * stops the workers and gives tests still queued `unstarted`.
 */
#include "service/verdicts/test_workers.h"

#include <algorithm>

namespace vz::service {

std::optional<int> TestWorkers::Test::waitFor(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // On time-out m_result is still empty and nothing is returned, while the test itself runs on.
    m_done.wait_for(lock, limit, [this] { return m_result.has_value(); });
    return m_result;
}

void TestWorkers::Test::finish(int result)
{
    {
        std::lock_guard lock(m_lock);
        m_result = result;
    }
    m_done.notify_all();
}

TestWorkers::TestWorkers(int unstarted, unsigned workers, unsigned perUser)
    : m_unstarted(unstarted)
    , m_perUser(std::max(perUser, 1u))
{
    // As with the per-user limit, a count of 0 still starts one worker, or no test would ever run.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i)
        m_threads.emplace_back([this] { work(); });
}

TestWorkers::~TestWorkers()
{
    std::deque<Queued> left;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        left.swap(m_queue);
    }
    m_changed.notify_all();
    // Queued tests are answered outside the lock; a worker that sees m_stopping returns without
    // taking another.
    for (Queued& queued : left)
        queued.outcome->finish(m_unstarted);
    for (std::thread& thread : m_threads)
        thread.join();
}

std::shared_ptr<TestWorkers::Test> TestWorkers::submit(std::uint32_t user, std::function<int()> test)
{
    auto outcome = std::make_shared<Test>();
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) {
            outcome->finish(m_unstarted);
            return outcome;
        }
        m_queue.push_back(Queued { user, std::move(test), outcome });
    }
    m_changed.notify_all();
    return outcome;
}

void TestWorkers::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // The oldest test whose user has a worker to spare.
        auto next = m_queue.end();
        m_changed.wait(lock, [&] {
            next = std::find_if(m_queue.begin(), m_queue.end(), [this](const Queued& queued) {
                const auto running = m_running.find(queued.user);
                return running == m_running.end() || running->second < m_perUser;
            });
            return m_stopping || next != m_queue.end();
        });
        if (m_stopping)
            return;
        Queued taken = std::move(*next);
        m_queue.erase(next);
        // Counted before unlocking, so another worker already sees this user's slot as taken.
        ++m_running[taken.user];
        lock.unlock();
        const int result = taken.test();
        // The test's own references (the engine, the file) go before the next one.
        taken.test = nullptr;
        taken.outcome->finish(result);
        lock.lock();
        if (--m_running[taken.user] == 0)
            m_running.erase(taken.user);
        // A test of this user held back may run now.
        m_changed.notify_all();
    }
}

} // namespace vz::service

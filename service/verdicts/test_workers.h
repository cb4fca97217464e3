#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vz::service {

// The engine's tests of opened files, run beside the service's request loop: a file
// whose test takes long (an archive of archives) holds up its own open, while the loop
// goes on with the others. Each user's tests take at most `perUser` workers at once
// (the tests of files a user opens: a user's own slow files wait for one another), so
// that one user's files never take every worker from the rest.
class TestWorkers {
public:
    static constexpr unsigned kWorkers = 4;
    static constexpr unsigned kPerUser = 2;

    // One test's outcome, shared by the worker and the one who waits for it.
    class Test {
    public:
        // The test's result once it has run; nothing while it still runs after `limit`.
        std::optional<int> waitFor(std::chrono::milliseconds limit);

    private:
        friend class TestWorkers;
        void finish(int result);

        std::mutex m_lock;
        std::condition_variable m_done;
        std::optional<int> m_result;
    };

    // `unstarted`: the result of a test still queued when the workers stop.
    explicit TestWorkers(int unstarted, unsigned workers = kWorkers, unsigned perUser = kPerUser);
    // Waits for the tests that run (an engine call cannot be cut short); queued ones
    // get `unstarted`.
    ~TestWorkers();
    TestWorkers(const TestWorkers&) = delete;
    TestWorkers& operator=(const TestWorkers&) = delete;

    // Queues `test` for the files `user` opens; it runs once a worker is free and the
    // user has fewer than `perUser` tests running.
    std::shared_ptr<Test> submit(std::uint32_t user, std::function<int()> test);

private:
    struct Queued {
        std::uint32_t user = 0;
        std::function<int()> test;
        std::shared_ptr<Test> outcome;
    };

    void work();

    const int m_unstarted;
    const unsigned m_perUser;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Queued> m_queue;
    std::map<std::uint32_t, unsigned> m_running;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace vz::service

// The workers that test opened files beside the service's request loop.
#include "service/verdicts/test_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace vz::service {
namespace {

using std::chrono::milliseconds;

// A test that runs until it is let go, and says when it has begun.
class HeldTest {
public:
    std::function<int()> test(int result)
    {
        return [this, result] {
            ++m_begun;
            m_release.wait();
            return result;
        };
    }
    int begun() const { return m_begun.load(); }
    void release() { m_promise.set_value(); }

private:
    std::atomic<int> m_begun { 0 };
    std::promise<void> m_promise;
    std::shared_future<void> m_release { m_promise.get_future().share() };
};

bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(milliseconds(2));
    return done();
}

// One user's slow files take at most their share of the workers: the rest of theirs
// wait for one of them, another user's test runs at once.
TEST(TestWorkers, OneUsersSlowTestsLeaveWorkersForTheOthers)
{
    HeldTest slow;
    TestWorkers workers(-1, 4, 2);
    auto first = workers.submit(1000, slow.test(1));
    auto second = workers.submit(1000, slow.test(1));
    auto third = workers.submit(1000, slow.test(1));
    ASSERT_TRUE(eventually([&] { return slow.begun() == 2; }));

    auto other = workers.submit(2000, [] { return 7; });
    EXPECT_EQ(other->waitFor(milliseconds(2000)), 7);
    EXPECT_FALSE(first->waitFor(milliseconds(0)));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(slow.begun(), 2) << "a third test of the same user ran beside its two";

    slow.release();
    for (const auto& test : { first, second, third })
        EXPECT_EQ(test->waitFor(milliseconds(2000)), 1);
    EXPECT_EQ(slow.begun(), 3);
}

// The workers stop: the tests running end first, the ones still queued get the
// result for "not tested", and nothing submitted afterwards waits.
TEST(TestWorkers, StoppingFinishesWhatRunsAndAnswersTheRest)
{
    HeldTest slow;
    std::shared_ptr<TestWorkers::Test> running;
    std::shared_ptr<TestWorkers::Test> queued;
    std::thread releaser;
    {
        TestWorkers workers(-1, 1, 1);
        running = workers.submit(1, slow.test(5));
        queued = workers.submit(2, [] { return 6; });
        ASSERT_TRUE(eventually([&] { return slow.begun() == 1; }));
        releaser = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(50));
            slow.release();
        });
        // The destructor waits for the running test.
    }
    releaser.join();
    EXPECT_EQ(running->waitFor(milliseconds(0)), 5);
    EXPECT_EQ(queued->waitFor(milliseconds(0)), -1);
}

} // namespace
} // namespace vz::service

#include "driver/simulated/manual_tick_source.h"
#include "driver/tick_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vz::driver::test {

TEST(TickSources, StopReleasesEveryWaiterAndLaterWaitsReturnAtOnce)
{
    SteadyTickSource steady;
    sim::ManualTickSource manual;
    for (TickSource* source : { static_cast<TickSource*>(&steady), static_cast<TickSource*>(&manual) }) {
        std::atomic<bool> released { false };
        std::thread waiter([&] {
            // A pause of an hour ends only through stop().
            source->pause(std::chrono::hours(1));
            released.store(true);
        });
        source->stop();
        waiter.join();
        EXPECT_TRUE(released.load());
        EXPECT_EQ(source->waitTick(), TickWait::Stopped);
    }
}

TEST(TickSources, AWakeEndsTheStandingOrTheNextWaitWithoutATick)
{
    SteadyTickSource steady;
    steady.wake();
    EXPECT_EQ(steady.waitTick(), TickWait::Woken);
    EXPECT_EQ(steady.waitTick(), TickWait::Tick);
    std::thread waker([&] { steady.wake(); });
    const TickWait wait = steady.waitTick();
    waker.join();
    // The wake came during this wait, or the tick was over first and the wake waits
    // for the next one.
    if (wait == TickWait::Tick)
        EXPECT_EQ(steady.waitTick(), TickWait::Woken);
    else
        EXPECT_EQ(wait, TickWait::Woken);
    steady.stop();
    EXPECT_EQ(steady.waitTick(), TickWait::Stopped);
}

TEST(TickSources, ManualTicksAreHandledOneByOneAndMoveVirtualTime)
{
    sim::ManualTickSource ticks;
    std::atomic<int> handled { 0 };
    std::thread worker([&] {
        while (ticks.waitTick() == TickWait::Tick)
            ++handled;
    });
    ticks.advance(3);
    // advance() returns only when the worker is back waiting: all three are counted.
    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(ticks.nowMs(), 30);

    std::atomic<bool> paused { false };
    std::thread pauser([&] {
        ticks.pause(kAnswerLook);
        paused.store(true);
    });
    const int used = ticks.advanceUntil([&] { return paused.load(); }, 100000000);
    pauser.join();
    EXPECT_GE(used, 5);
    ticks.stop();
    worker.join();
}

} // namespace vz::driver::test

/*
 * Tests of HoldQueue over simulated create requests. The first fills a default queue to
 * kHoldQueueLimit, shows the next append is refused, and checks that takeAll returns the opens in
 * arrival order while marking one whose request is being cancelled, so that only removeForCancel
 * can take it. The second uses a queue limited to three and takes opens by waiting time and from
 * the front, then by request id.
 */
#include "driver/hold_queue.h"
#include "driver/simulated/simulated_kernel.h"

#include <gtest/gtest.h>

namespace vz::driver::test {

TEST(HoldQueue, KeepsArrivalOrderUpToItsLimitAndSetsCancellingOpensAside)
{
    sim::SimulatedKernel kernel;
    std::vector<std::unique_ptr<sim::SimRequest>> requests;
    HoldQueue queue;
    // The loop runs one past the limit, so only the last append must return false.
    for (std::size_t i = 0; i <= kHoldQueueLimit; ++i) {
        requests.push_back(std::make_unique<sim::SimRequest>(kernel, MajorFunction::Create));
        sim::SimRequest& request = *requests.back();
        const bool appended = queue.append(HeldOpen { &request, nullptr, nullptr, {}, {}, 0, 0 }, [&] { request.setCancelRoutine([](Request&) {}); });
        EXPECT_EQ(appended, i < kHoldQueueLimit) << i;
    }
    EXPECT_EQ(queue.count(), kHoldQueueLimit);

    // The platform is cancelling the second open: the worker must leave it alone, and
    // the cancel routine still finds it.
    EXPECT_TRUE(requests[1]->cancel());
    // takeAll hands back every entry, the cancelling one marked leftToCancelRoutine; afterwards
    // removeForCancel still finds request 1 exactly once, but not request 0, which takeAll already
    // handed over.
    auto taken = queue.takeAll();
    ASSERT_EQ(taken.size(), kHoldQueueLimit);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].open.request, requests[i].get());
        EXPECT_EQ(taken[i].leftToCancelRoutine, i == 1) << i;
    }
    EXPECT_EQ(queue.count(), 0u);
    ASSERT_TRUE(queue.removeForCancel(*requests[1]).has_value());
    EXPECT_FALSE(queue.removeForCancel(*requests[1]).has_value());
    EXPECT_FALSE(queue.removeForCancel(*requests[0]).has_value());
}

TEST(HoldQueue, TakesTheFirstARequestsOpensOrThoseWaitingLongest)
{
    sim::SimulatedKernel kernel;
    std::vector<std::unique_ptr<sim::SimRequest>> requests;
    // With a limit of three the fourth append, id 9, is refused, which is why holdsRequest(9) is
    // false.
    HoldQueue queue(3);
    const std::uint32_t ids[] = { 7, 8, 7, 9 };
    const std::uint64_t since[] = { 5, 1, 9, 2 };
    for (std::size_t i = 0; i < 4; ++i) {
        requests.push_back(std::make_unique<sim::SimRequest>(kernel, MajorFunction::Create));
        HeldOpen open { requests.back().get(), nullptr, nullptr, {}, {}, ids[i], since[i] };
        EXPECT_EQ(queue.append(open, [] {}), i < 3) << "its own limit";
    }
    EXPECT_TRUE(queue.holdsRequest(7));
    EXPECT_FALSE(queue.holdsRequest(9));
    // Returns entries 0 and 1, whose since values 5 and 1 are not above 5, in queue order, and
    // leaves entry 2 at 9.
    auto waitedLong = queue.takeWaitingSince(5);
    ASSERT_EQ(waitedLong.size(), 2u);
    EXPECT_EQ(waitedLong[0].open.request, requests[0].get());
    EXPECT_EQ(waitedLong[1].open.request, requests[1].get());
    auto first = queue.takeFirst();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->open.request, requests[2].get());
    EXPECT_FALSE(queue.takeFirst().has_value());
    // The queue is empty by now, so id 7 finds nothing even though two of its opens were held.
    EXPECT_TRUE(queue.takeRequest(7).empty());
}

} // namespace vz::driver::test

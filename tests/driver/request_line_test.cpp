// Opens waiting their turn while another is asked about, requests named by id, opens
// set aside while an alert waits, and answers that come too late.
#include "guard_fixture.h"

namespace vz::driver::test {

class RequestLine : public GuardFixture {
protected:
    void SetUp() override
    {
        GuardFixture::SetUp();
        startService();
    }

    std::shared_ptr<sim::SimRequest> openBy(const std::string& name, const std::string& image, std::uint32_t pid)
    {
        OpenSpec spec;
        spec.name = name;
        spec.process = sim::makeProcess(image, pid);
        return kernel.beginOpen('C', spec);
    }
};

TEST_F(RequestLine, EveryWaitingOpenIsAskedAboutInArrivalOrder)
{
    // More than the hold queue's 250: waiting opens are not held there.
    constexpr int kOpens = 300;
    std::vector<std::shared_ptr<sim::SimRequest>> opens;
    for (int i = 0; i < kOpens; ++i)
        opens.push_back(openBy("\\q\\" + std::to_string(i) + ".exe", "opener", 100 + i));
    for (int i = 0; i < kOpens; ++i) {
        const GuardRequest request = service.getRequestWithId();
        ASSERT_EQ(request.name, "C:\\q\\" + std::to_string(i) + ".exe");
        EXPECT_EQ(request.tag, "opener:" + std::to_string(100 + i));
        EXPECT_EQ(request.pid, 100u + i);
        EXPECT_EQ(request.id, 1u + i);
        ASSERT_EQ(service.answer(i % 2 == 0 ? kVerdictAllow : kVerdictRefuse, request.id), STATUS_SUCCESS);
        ticks.advance(1);
    }
    for (int i = 0; i < kOpens; ++i)
        EXPECT_EQ(opens[i]->wait(), i % 2 == 0 ? STATUS_SUCCESS : STATUS_ACCESS_DENIED) << i;
    EXPECT_EQ(kernel.eventSetCount(requestEvent), kOpens);
}

// A second open of the file being asked about waits for that verdict: it neither
// passes as "just examined" nor costs a second question.
TEST_F(RequestLine, TheSameFileWaitingTakesTheVerdictOfTheOneBeforeIt)
{
    struct Case {
        std::int32_t verdict;
        NtStatus second;
    };
    for (const Case c : { Case { kVerdictRefuse, STATUS_ACCESS_DENIED }, Case { kVerdictAllow, STATUS_SUCCESS } }) {
        const std::string name = c.verdict == kVerdictRefuse ? "\\dir\\bad.exe" : "\\dir\\good.exe";
        const int sets = kernel.eventSetCount(requestEvent);
        auto first = beginOpen('C', name);
        auto second = beginOpen('C', name);
        EXPECT_FALSE(second->completed());
        const GuardRequest request = service.getRequestWithId();
        ASSERT_EQ(service.answer(c.verdict, request.id), STATUS_SUCCESS);
        ticks.advance(1);
        EXPECT_EQ(first->wait(), c.verdict == kVerdictRefuse ? STATUS_ACCESS_DENIED : STATUS_SUCCESS);
        EXPECT_EQ(second->wait(), c.second);
        EXPECT_EQ(kernel.eventSetCount(requestEvent), sets + 1);
    }
}

TEST_F(RequestLine, AWaitingOpenIsLetThroughOnceItHasWaitedTheTimeOut)
{
    auto first = beginOpen('C', "\\dir\\a.exe");
    ASSERT_EQ(service.hold(), STATUS_SUCCESS); // held without id: no time-out for it
    ticks.advance(500);
    auto waiting = beginOpen('C', "\\dir\\b.exe");
    ticks.advance(kHoldTimeoutTicks);
    EXPECT_FALSE(waiting->completed());
    ticks.advance(1);
    EXPECT_EQ(waiting->wait(), STATUS_SUCCESS);
    EXPECT_FALSE(first->completed());
    answerAndTick(kVerdictAllow);
    EXPECT_EQ(first->wait(), STATUS_SUCCESS);
}

// Each request has the whole time-out to itself: the ticks that requests set aside
// before it waited are not counted against it, however many came one after another.
TEST_F(RequestLine, ARequestAfterOthersSetAsideHasItsWholeTimeOut)
{
    std::vector<std::shared_ptr<sim::SimRequest>> alerting;
    constexpr std::uint32_t firstId = 1;
    for (int i = 0; i < 3; ++i) {
        alerting.push_back(beginOpen('C', "\\dir\\x" + std::to_string(i) + ".exe"));
        const GuardRequest request = service.getRequestWithId();
        ASSERT_EQ(request.name, "C:\\dir\\x" + std::to_string(i) + ".exe");
        ASSERT_EQ(request.id, firstId + static_cast<std::uint32_t>(i));
        ticks.advance(kHoldTimeoutTicks / 2 + 100);
        ASSERT_EQ(service.hold(request.id), STATUS_SUCCESS);
    }
    auto next = beginOpen('C', "\\dir\\next.exe");
    const GuardRequest asked = service.getRequestWithId();
    ASSERT_EQ(asked.name, "C:\\dir\\next.exe");
    ticks.advance(kHoldTimeoutTicks);
    EXPECT_FALSE(next->completed()) << "let through before its own time-out";
    ASSERT_EQ(service.answer(kVerdictRefuse, asked.id), STATUS_SUCCESS);
    ticks.advance(1);
    EXPECT_EQ(next->wait(), STATUS_ACCESS_DENIED);

    // Its own time-out still runs out.
    auto slow = beginOpen('C', "\\dir\\slow.exe");
    ASSERT_EQ(service.getRequestWithId().name, "C:\\dir\\slow.exe");
    ticks.advance(kHoldTimeoutTicks);
    EXPECT_FALSE(slow->completed());
    ticks.advance(1);
    EXPECT_EQ(slow->wait(), STATUS_SUCCESS);
    // The opens set aside are still waiting for their own answers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(alerting[i]->completed()) << i;
        ASSERT_EQ(service.answer(kVerdictRefuse, firstId + i), STATUS_SUCCESS);
        EXPECT_EQ(alerting[i]->wait(), STATUS_ACCESS_DENIED) << i;
    }
}

// The hold that names its request sets the open aside: the driver goes on asking about
// other opens while the alert waits, and the set-aside open waits for its own answer
// however long that takes.
TEST_F(RequestLine, AnOpenSetAsideWaitsForItsAnswerWhileOthersAreAskedAbout)
{
    auto infected = beginOpen('C', "\\dir\\x.exe");
    auto other = beginOpen('C', "\\dir\\y.exe");
    const GuardRequest alerting = service.getRequestWithId();
    ASSERT_EQ(alerting.name, "C:\\dir\\x.exe");
    ASSERT_EQ(service.hold(alerting.id), STATUS_SUCCESS);
    EXPECT_EQ(state().holdFlag, 0u);

    // The next one is asked about at once, answered, and finished.
    const GuardRequest next = service.getRequestWithId();
    ASSERT_EQ(next.name, "C:\\dir\\y.exe");
    ASSERT_EQ(service.answer(kVerdictRefuse, next.id), STATUS_SUCCESS);
    ticks.advance(1);
    EXPECT_EQ(other->wait(), STATUS_ACCESS_DENIED);

    // A new open of the file under alert is asked about again, not passed as examined.
    auto again = beginOpen('C', "\\dir\\x.exe");
    const GuardRequest second = service.getRequestWithId();
    EXPECT_EQ(second.name, "C:\\dir\\x.exe");
    ASSERT_EQ(service.hold(second.id), STATUS_SUCCESS);

    ticks.advance(3 * kHoldTimeoutTicks);
    EXPECT_FALSE(infected->completed());
    EXPECT_FALSE(again->completed());
    // The user's choice: answer 2 returns once the open has been refused.
    ASSERT_EQ(service.answer(kVerdictRefuseAndWait, alerting.id), STATUS_SUCCESS);
    EXPECT_EQ(infected->wait(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(state().lastRefusedName, "C:\\dir\\x.exe");
    ASSERT_EQ(service.answer(kVerdictAllow, second.id), STATUS_SUCCESS);
    EXPECT_EQ(again->wait(), STATUS_SUCCESS);
    EXPECT_EQ(state().readyFlag, 1);
}

// An answer or hold for a request that is over changes nothing: neither the request
// now asked about nor the names the driver remembers.
TEST_F(RequestLine, ALateHoldOrAnswerDoesNotDecideTheNextRequest)
{
    auto timedOut = beginOpen('C', "\\dir\\slow.exe");
    const GuardRequest late = service.getRequestWithId();
    ticks.advance(kHoldTimeoutTicks + 1);
    EXPECT_EQ(timedOut->wait(), STATUS_SUCCESS);

    auto innocent = beginOpen('C', "\\dir\\innocent.exe");
    const GuardRequest now = service.getRequestWithId();
    ASSERT_NE(now.id, late.id);
    EXPECT_EQ(service.hold(late.id), STATUS_NOT_FOUND);
    EXPECT_EQ(service.answer(kVerdictRefuse, late.id), STATUS_NOT_FOUND);
    EXPECT_EQ(service.answer(kVerdictRefuseAndWait, late.id), STATUS_NOT_FOUND);
    ticks.advance(1);
    EXPECT_FALSE(innocent->completed());
    EXPECT_EQ(state().lastRefusedName, "");
    EXPECT_EQ(service.getRequestWithId().name, "C:\\dir\\innocent.exe");

    ASSERT_EQ(service.answer(kVerdictAllow, now.id), STATUS_SUCCESS);
    ticks.advance(1);
    EXPECT_EQ(innocent->wait(), STATUS_SUCCESS);
    // Answered twice (the delete's 2, then the answer word): the second is stale.
    EXPECT_EQ(service.answer(kVerdictAllow, now.id), STATUS_NOT_FOUND);
    EXPECT_EQ(service.getRequestWithId().id, 0u);
}

// An open let through for who made it (the on-demand scan's own) leaves the file
// unexamined for everyone else.
TEST_F(RequestLine, AnOpenAllowedUnexaminedIsAskedAboutAgainNextTime)
{
    for (const std::int32_t verdict : { kVerdictAllow, kVerdictAllowUnexamined }) {
        const std::string name = verdict == kVerdictAllow ? "\\dir\\tested.exe" : "\\dir\\scanners.exe";
        const int sets = kernel.eventSetCount(requestEvent);
        auto first = beginOpen('C', name);
        ASSERT_EQ(service.answer(verdict, service.getRequestWithId().id), STATUS_SUCCESS);
        ticks.advance(1);
        EXPECT_EQ(first->wait(), STATUS_SUCCESS);
        auto next = beginOpen('C', name);
        if (verdict == kVerdictAllow) {
            EXPECT_EQ(next->wait(), STATUS_SUCCESS);
            EXPECT_EQ(kernel.eventSetCount(requestEvent), sets + 1);
        } else {
            EXPECT_FALSE(next->completed());
            EXPECT_EQ(kernel.eventSetCount(requestEvent), sets + 2);
            answerAndTick(kVerdictRefuse);
            EXPECT_EQ(next->wait(), STATUS_ACCESS_DENIED);
        }
    }
}

// The service dies (its control device closes) while an alert waits, a request is out
// and another open waits its turn: nobody is left to answer, so all three go through
// at once, and nothing is held again until a new client switches the guard on.
TEST_F(RequestLine, TheControlDevicesCloseLetsEveryHeldOpenThroughAtOnce)
{
    auto alerting = beginOpen('C', "\\dir\\x.exe");
    auto asked = beginOpen('C', "\\dir\\y.exe");
    auto waiting = beginOpen('C', "\\dir\\z.exe");
    const GuardRequest first = service.getRequestWithId();
    ASSERT_EQ(service.hold(first.id), STATUS_SUCCESS);
    const GuardRequest second = service.getRequestWithId();
    ASSERT_EQ(second.name, "C:\\dir\\y.exe");
    // The old meaning of hold too: the current open waits without a time-out.
    ASSERT_EQ(service.call(IOCTL_GUARD_HOLD).status, STATUS_SUCCESS);
    EXPECT_FALSE(waiting->completed());

    ASSERT_EQ(kernel.closeControlDevice(), STATUS_SUCCESS);
    for (const auto& open : { alerting, asked, waiting }) {
        EXPECT_EQ(open->wait(), STATUS_SUCCESS);
        EXPECT_EQ(open->completions(), 1);
    }
    EXPECT_EQ(state().readyFlag, 0);
    EXPECT_EQ(state().heldOpens, 0u);
    EXPECT_EQ(state().holdFlag, 0u);
    // Answers of the client that went are stale.
    EXPECT_EQ(service.answer(kVerdictRefuse, first.id), STATUS_NOT_FOUND);

    // The next client: drives and events alone hold nothing; its guard-on does.
    ASSERT_EQ(kernel.openControlDevice(), STATUS_SUCCESS);
    ASSERT_EQ(service.setDrives(driveBit('C')), driveBit('C'));
    ASSERT_EQ(service.registerEvents(requestEvent, secondEvent), STATUS_SUCCESS);
    EXPECT_EQ(openNow('C', "\\dir\\early.exe"), STATUS_SUCCESS);
    ASSERT_EQ(service.on(), STATUS_SUCCESS);
    auto again = beginOpen('C', "\\dir\\x.exe");
    const GuardRequest asking = service.getRequestWithId();
    EXPECT_EQ(asking.name, "C:\\dir\\x.exe");
    ASSERT_EQ(service.answer(kVerdictRefuse, asking.id), STATUS_SUCCESS);
    ticks.advance(1);
    EXPECT_EQ(again->wait(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(state().readyFlag, 1);
}

// The service went away while it guarded and is started again: the open its alert held
// was found infected and is refused; the request out and the opens of users' files
// wait for the next client, which is told the request out at once. Files only root can
// change pass meanwhile.
TEST_F(RequestLine, WhileTheClientIsAwayOpensWaitForTheNextOne)
{
    auto usersOpen = [this](const std::string& name) {
        OpenSpec spec;
        spec.name = name;
        spec.usersFile = true;
        return kernel.beginOpen('C', spec);
    };
    auto alerting = usersOpen("\\dir\\x.exe");
    auto asked = usersOpen("\\dir\\y.exe");
    auto waiting = usersOpen("\\dir\\z.exe");
    const GuardRequest first = service.getRequestWithId();
    ASSERT_EQ(service.hold(first.id), STATUS_SUCCESS);
    const GuardRequest second = service.getRequestWithId();
    ASSERT_EQ(second.name, "C:\\dir\\y.exe");
    ASSERT_EQ(service.call(IOCTL_GUARD_HOLD).status, STATUS_SUCCESS);

    driver.clientAway();
    EXPECT_EQ(alerting->wait(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(state().holdFlag, 0u) << "the dead client's hold would keep the open past its time-out";
    auto during = usersOpen("\\dir\\w.exe");
    EXPECT_EQ(openNow('C', "\\system\\tool.exe"), STATUS_SUCCESS);
    ticks.advance(kHoldTimeoutTicks / 2);
    for (const auto& open : { asked, waiting, during })
        EXPECT_FALSE(open->completed());

    // The next client registers its event and is told at once of the request out.
    const std::uint32_t nextEvent = kernel.createEvent();
    ASSERT_EQ(service.registerEvents(nextEvent, secondEvent), STATUS_SUCCESS);
    EXPECT_EQ(kernel.eventSetCount(nextEvent), 1);
    ASSERT_EQ(service.on(), STATUS_SUCCESS);
    for (const auto& [open, name] : { std::pair { asked, "C:\\dir\\y.exe" }, std::pair { waiting, "C:\\dir\\z.exe" },
             std::pair { during, "C:\\dir\\w.exe" } }) {
        const GuardRequest request = service.getRequestWithId();
        ASSERT_EQ(request.name, name);
        ASSERT_EQ(service.answer(kVerdictRefuse, request.id), STATUS_SUCCESS);
        ticks.advance(1);
        EXPECT_EQ(open->wait(), STATUS_ACCESS_DENIED) << name;
    }
    // Back to normal: a file only root can change is asked about again.
    auto rootsFile = beginOpen('C', "\\system\\other.exe");
    EXPECT_EQ(service.getRequestWithId().name, "C:\\system\\other.exe");
    answerAndTick(kVerdictAllow);
    EXPECT_EQ(rootsFile->wait(), STATUS_SUCCESS);
}

// Nobody came back: each open waits at most its time-out, and the close that ends the
// wait lets the rest through.
TEST_F(RequestLine, AClientAwayForGoodCostsEachOpenAtMostItsTimeOut)
{
    OpenSpec spec;
    spec.name = "\\dir\\y.exe";
    spec.usersFile = true;
    auto asked = kernel.beginOpen('C', spec);
    const GuardRequest request = service.getRequestWithId();
    ASSERT_EQ(request.name, "C:\\dir\\y.exe");
    driver.clientAway();
    ticks.advance(kHoldTimeoutTicks + 1);
    EXPECT_EQ(asked->wait(), STATUS_SUCCESS);
    spec.name = "\\dir\\z.exe";
    auto later = kernel.beginOpen('C', spec);
    EXPECT_FALSE(later->completed());
    ASSERT_EQ(kernel.closeControlDevice(), STATUS_SUCCESS);
    EXPECT_EQ(later->wait(), STATUS_SUCCESS);
    EXPECT_EQ(state().driveMask, 0u);
}

TEST_F(RequestLine, WaitingAndSetAsideOpensAreCancelledAndLetGoAtStop)
{
    auto first = beginOpen('C', "\\dir\\a.exe");
    auto waiting = beginOpen('C', "\\dir\\b.exe");
    EXPECT_TRUE(waiting->cancel());
    EXPECT_EQ(waiting->wait(), STATUS_CANCELLED);
    const GuardRequest request = service.getRequestWithId();
    ASSERT_EQ(service.hold(request.id), STATUS_SUCCESS);
    auto another = beginOpen('C', "\\dir\\c.exe");
    EXPECT_EQ(service.getRequestWithId().name, "C:\\dir\\c.exe");
    driver.stop();
    EXPECT_EQ(first->wait(), STATUS_SUCCESS);
    EXPECT_EQ(another->wait(), STATUS_SUCCESS);
    EXPECT_EQ(first->completions(), 1);
}

} // namespace vz::driver::test

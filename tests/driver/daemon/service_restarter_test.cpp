// The daemon's restart of the guard service that went away while it guarded, against a
// recording service manager.
#include "driver/daemon/service_restarter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vz::daemon::test {
namespace {

using namespace std::chrono_literals;

class RecordingServices final : public ServiceManager {
public:
    explicit RecordingServices(ServiceState state) : m_state(state) {}
    Result<void> install(const ServiceDefinition&) override { return Success {}; }
    Result<void> remove(std::string_view) override { return Success {}; }
    Result<void> start(std::string_view name) override
    {
        std::lock_guard lock(m_lock);
        started.emplace_back(name);
        m_changed.notify_all();
        return Success {};
    }
    Result<void> stop(std::string_view) override { return Success {}; }
    Result<ServiceState> query(std::string_view) override
    {
        std::lock_guard lock(m_lock);
        ++queries;
        m_changed.notify_all();
        return m_state;
    }
    // Waits (boundlessly for a correct restarter; the bound only ends a broken one).
    bool waitFor(std::size_t starts, int askedAtLeast = 0)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 20s, [&] { return started.size() >= starts && queries >= askedAtLeast; });
    }
    std::vector<std::string> startedNow()
    {
        std::lock_guard lock(m_lock);
        return started;
    }

    std::vector<std::string> started;
    int queries = 0;

private:
    ServiceState m_state;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

TEST(ServiceRestarter, PausesGrowWithRestartsInARowUpToHalfAMinute)
{
    struct Case {
        int inARow;
        std::chrono::milliseconds pause;
    };
    for (const Case c : { Case { 0, 0ms }, Case { 1, 1000ms }, Case { 2, 2000ms }, Case { 3, 4000ms }, Case { 5, 16000ms },
             Case { 6, 30000ms }, Case { 40, 30000ms } })
        EXPECT_EQ(ServiceRestarter::pauseBefore(c.inARow), c.pause) << c.inARow;
}

TEST(ServiceRestarter, AClientThatWentAwayHasItsServiceStartedAgainAtOnce)
{
    RecordingServices services(ServiceState::Stopped);
    ServiceRestarter restarter(services, "zuZozuz");
    restarter.clientOpened();
    restarter.clientVanished();
    ASSERT_TRUE(services.waitFor(1));
    EXPECT_EQ(services.startedNow(), std::vector<std::string> { "zuZozuz" });

    // Gone again at once: the next start waits its pause, and a client that comes
    // meanwhile (a service manager restarted it) makes it unneeded.
    restarter.clientOpened();
    restarter.clientVanished();
    restarter.clientOpened();
    restarter.stop();
    EXPECT_EQ(services.startedNow().size(), 1u);
}

TEST(ServiceRestarter, AServiceThatIsNotInstalledIsNotStarted)
{
    RecordingServices services(ServiceState::NotInstalled);
    ServiceRestarter restarter(services, "zuZozuz");
    restarter.clientVanished();
    ASSERT_TRUE(services.waitFor(0, 1));
    restarter.stop();
    EXPECT_TRUE(services.startedNow().empty());
}

} // namespace
} // namespace vz::daemon::test

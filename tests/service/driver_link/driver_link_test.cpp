// The service's side of the driver protocol against a scripted device: the orders,
// buffers and messages of the start-up handshake and the request handler.
#include "service/driver_link/driver_link.h"
#include "common/guard_sandbox.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace vz::service {
namespace {

// One recorded call to the device: its code, a copy of its input bytes and the output length asked
// for.
struct Call {
    std::uint32_t code;
    std::vector<std::uint8_t> input;
    std::uint32_t outputLength;
};

// A device that answers as told and records every call.
class ScriptedDevice final : public DriverConnection {
public:
    // open fails with ENOENT until its opensUntilReady-th call: with 1 the first open succeeds (1
    // < 1 is false), with 1'000'000 no open in ten tries does.
    Result<void> open() override
    {
        ++opens;
        if (opens < opensUntilReady)
            return Error::fromErrno("connect", ENOENT);
        // A successful open clears the broken flag, so a relink that reopens the device counts as
        // healed.
        isBroken = false;
        return Success {};
    }
    // Echoes the input back and returns zeroed output of the length asked for; the version code
    // fills its first four bytes, a request read writes the name into the output, the tag into the
    // input and, when the input is long enough, the id and opener pid. A refused code comes back
    // with a nonzero status.
    Result<DriverReply> control(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength) override
    {
        calls.push_back({ code, { input.begin(), input.end() }, outputLength });
        DriverReply reply;
        reply.input.assign(input.begin(), input.end());
        reply.output.assign(outputLength, 0);
        if (code == driver::IOCTL_GUARD_GET_VERSION && outputLength >= 4)
            std::memcpy(reply.output.data(), &version, 4);
        if (code == driver::IOCTL_GUARD_GET_REQUEST) {
            std::memcpy(reply.output.data(), requestName.c_str(), requestName.size() + 1);
            std::memcpy(reply.input.data(), requestTag.c_str(), requestTag.size() + 1);
            if (reply.input.size() >= driver::kRequestInputWithId) {
                std::memcpy(reply.input.data() + driver::kRequestIdOffset, &requestId, 4);
                std::memcpy(reply.input.data() + driver::kOpenerPidOffset, &openerPid, 4);
            }
        }
        if (refused.count(code) != 0)
            reply.status = 0xC0000001;
        return reply;
    }
    Result<DriverReply> registerRequestEvent() override
    {
        // Recorded as a call with output length 4 so the order checks see event registration among
        // the control codes.
        calls.push_back({ driver::IOCTL_GUARD_REGISTER_EVENTS, {}, 4 });
        return DriverReply {};
    }
    // Never reports a request: tests call handleRequest themselves.
    bool waitForRequest(std::chrono::milliseconds) override { return false; }
    void resetRequestEvent() override { ++resets; }
    void closeRequestEvent() override { closed = true; }
    bool broken() const override { return isBroken; }

    std::vector<std::uint32_t> codes() const
    {
        std::vector<std::uint32_t> out;
        for (const Call& call : calls)
            out.push_back(call.code);
        return out;
    }

    int opens = 0;
    int opensUntilReady = 1;
    std::uint32_t version = driver::kGuardProtocolVersion;
    std::map<std::uint32_t, bool> refused;
    std::vector<Call> calls;
    std::string requestName = "G:\\dir\\A.exe";
    std::string requestTag = "prog:42";
    std::uint32_t requestId = 0x01020304;
    std::uint32_t openerPid = 42;
    int resets = 0;
    bool closed = false;
    bool isBroken = false;
};

// remove fails with ENOENT for a name that is not installed; start fails on demand; query reports
// Stopped for any installed name.
class RecordingServices final : public ServiceManager {
public:
    Result<void> install(const ServiceDefinition& service) override
    {
        installed[service.name] = service;
        return Success {};
    }
    Result<void> remove(std::string_view name) override
    {
        removed.emplace_back(name);
        return installed.erase(std::string(name)) ? Result<void>(Success {}) : Error::fromErrno("remove", ENOENT);
    }
    Result<void> start(std::string_view name) override
    {
        started.emplace_back(name);
        if (startFails)
            return Error::withText("start-stop-daemon --start", "exit status 2");
        return Success {};
    }
    Result<void> stop(std::string_view) override { return Success {}; }
    Result<ServiceState> query(std::string_view name) override
    {
        return installed.count(std::string(name)) ? ServiceState::Stopped : ServiceState::NotInstalled;
    }

    std::map<std::string, ServiceDefinition> installed;
    std::vector<std::string> removed;
    std::vector<std::string> started;
    bool startFails = false;
};

struct LinkFixture {
    ScriptedDevice device;
    RecordingServices services;
    test::RecordingUserInterface ui;
    std::vector<std::chrono::milliseconds> pauses;
    // Pauses are recorded, not slept, so ten start attempts finish at once and can be counted.
    DriverLink link { device, services, ui, [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }, std::chrono::milliseconds(0) };

    // 0x44 reaches the device as the first of four little-endian bytes in the set-drives input.
    bool start() { return link.start("/opt/vodazedad/QelAVMon", { "VODAZEDAD_RUNTIME_DIR=/tmp/r" }, 0x44); }
};

TEST(DriverLink, StartsTheDaemonAndHandsOverFilterDrivesAndEventInOrder)
{
    LinkFixture f;
    ASSERT_TRUE(f.start());
    EXPECT_TRUE(f.ui.shown.empty());
    ASSERT_EQ(f.services.installed.count("QelAVMon"), 1u);
    EXPECT_EQ(f.services.installed["QelAVMon"].program, "/opt/vodazedad/QelAVMon");
    EXPECT_EQ(f.services.installed["QelAVMon"].environment, std::vector<std::string> { "VODAZEDAD_RUNTIME_DIR=/tmp/r" });
    // The daemon's sandbox is the service's to ask for; the service manager only applies it.
    EXPECT_EQ(f.services.installed["QelAVMon"].sandbox, interceptionDaemonSandbox());
    EXPECT_FALSE(f.services.installed["QelAVMon"].startAtBoot);
    EXPECT_EQ(f.services.started, std::vector<std::string> { "QelAVMon" });
    // The order the device must see: version, filter, drives, event registration, then guard on.
    EXPECT_EQ(f.device.codes(), (std::vector<std::uint32_t> { driver::IOCTL_GUARD_GET_VERSION, driver::IOCTL_GUARD_SET_FILTER, driver::IOCTL_GUARD_SET_DRIVES,
                                    driver::IOCTL_GUARD_REGISTER_EVENTS, driver::IOCTL_GUARD_ON }));
    // The filter is 258 bytes: a pattern of "*" ended by a zero, a folder field starting at byte
    // 128 that is empty here, and bytes 256 and 257 both set to 1.
    const std::vector<std::uint8_t>& filter = f.device.calls[1].input;
    ASSERT_EQ(filter.size(), 258u);
    EXPECT_EQ(filter[0], '*');
    EXPECT_EQ(filter[1], 0);
    EXPECT_EQ(filter[128], 0);
    EXPECT_EQ(filter[256], 1);
    EXPECT_EQ(filter[257], 1);
    EXPECT_EQ(f.device.calls[2].input, (std::vector<std::uint8_t> { 0x44, 0, 0, 0 }));
    EXPECT_EQ(f.device.calls[2].outputLength, 4u);

    // A second start makes the service entry anew.
    LinkFixture again;
    // A service entry already present is removed before the new one is installed.
    again.services.installed["QelAVMon"] = {};
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.services.removed, std::vector<std::string> { "QelAVMon" });

    f.link.stop();
    // Stopping releases the request event with the device last and then closes it.
    EXPECT_EQ(f.device.calls.back().code, driver::IOCTL_GUARD_RELEASE_EVENT);
    EXPECT_TRUE(f.device.closed);
}

TEST(DriverLink, EachFailingStepStopsTheStartWithItsMessage)
{
    struct Case {
        const char* what;
        std::uint32_t refusedCode;
        std::uint32_t version;
        const char* message;
        std::size_t callsMade;
    };
    // callsMade counts the calls up to and including the failing one: a refused guard-on gives 5,
    // since event registration was the fourth.
    const Case cases[] = {
        { "version 99", 0, 99, "Wrong driver version\n", 1 },
        { "version refused", driver::IOCTL_GUARD_GET_VERSION, 100, "Wrong driver version\n", 1 },
        { "filter refused", driver::IOCTL_GUARD_SET_FILTER, 100, "Couldn't access device driver", 2 },
        { "drives refused", driver::IOCTL_GUARD_SET_DRIVES, 100, "Couldn't Set Drives", 3 },
        { "guard-on refused", driver::IOCTL_GUARD_ON, 100, "Couldn't access device driver", 5 },
    };
    for (const Case& c : cases) {
        LinkFixture f;
        f.device.version = c.version;
        if (c.refusedCode != 0)
            f.device.refused[c.refusedCode] = true;
        EXPECT_FALSE(f.start()) << c.what;
        ASSERT_EQ(f.ui.shown.size(), 1u) << c.what;
        EXPECT_EQ(f.ui.shown[0].text, c.message) << c.what;
        EXPECT_EQ(f.ui.shown[0].icon, MessageIcon::Error) << c.what;
        EXPECT_EQ(f.device.calls.size(), c.callsMade) << c.what << ": nothing is sent after the failing step";
    }
}

TEST(DriverLink, ADeviceThatNeverOpensCostsTenAttemptsAndSaysSo)
{
    LinkFixture f;
    // The device never opens: ten pauses and ten service starts, no control calls, and the message
    // ends with the errno of the failed open, ENOENT (2).
    f.device.opensUntilReady = 1'000'000;
    EXPECT_FALSE(f.start());
    EXPECT_EQ(f.pauses.size(), 10u);
    EXPECT_EQ(f.services.started.size(), 10u);
    ASSERT_EQ(f.ui.shown.size(), 1u);
    EXPECT_EQ(f.ui.shown[0].text, "Error loading QelAVMon (/opt/vodazedad/QelAVMon): 2");
    EXPECT_EQ(f.ui.shown[0].icon, MessageIcon::None);
    EXPECT_TRUE(f.device.calls.empty());
}

// The daemon died: the link says so, and a relink loads it through the same steps, with
// the same program, command line and environment, keeping the on-demand folder.
TEST(DriverLink, ABrokenLinkLoadsTheDaemonAgainThroughTheSameSteps)
{
    LinkFixture f;
    // The arguments given here must come back unchanged in every relink below.
    ASSERT_TRUE(f.link.start("/opt/vodazedad/QelAVMon", { "VODAZEDAD_GUARD_ROOTS=/mnt/t" }, 0x44, { "--restart-service", "zuZozuz" }));
    ASSERT_TRUE(f.link.setOnDemandFolder("/scan"));
    EXPECT_FALSE(f.link.broken());
    // Once the device reports broken, the link reports broken and no longer linked.
    f.device.isBroken = true;
    EXPECT_TRUE(f.link.broken());
    EXPECT_FALSE(f.link.linked());

    struct Case {
        const char* what;
        bool startFails;
        int opensUntilReady;
        bool relinked;
    };
    const Case cases[] = {
        { "its service does not start", true, 0, false },
        { "its device does not appear", false, 1'000'000, false },
        { "it comes back", false, 0, true },
    };
    // Each case clears the device's calls and the installed services, so the checks see only that
    // relink; the calls left for the order check after the loop are those of the last case.
    for (const Case& c : cases) {
        f.services.startFails = c.startFails;
        f.device.opens = 0;
        f.device.opensUntilReady = c.opensUntilReady;
        f.device.calls.clear();
        f.services.installed.clear();
        // 0x48 is a new drive value; the successful relink must send it instead of 0x44.
        EXPECT_EQ(f.link.relink(0x48), c.relinked) << c.what;
        EXPECT_EQ(f.link.broken(), !c.relinked) << c.what;
        ASSERT_EQ(f.services.installed.count("QelAVMon"), 1u) << c.what;
        const ServiceDefinition& daemon = f.services.installed["QelAVMon"];
        EXPECT_EQ(daemon.program, "/opt/vodazedad/QelAVMon") << c.what;
        EXPECT_EQ(daemon.arguments, (std::vector<std::string> { "--restart-service", "zuZozuz" })) << c.what;
        EXPECT_EQ(daemon.environment, std::vector<std::string> { "VODAZEDAD_GUARD_ROOTS=/mnt/t" }) << c.what;
    }
    EXPECT_EQ(f.device.codes(), (std::vector<std::uint32_t> { driver::IOCTL_GUARD_GET_VERSION, driver::IOCTL_GUARD_SET_FILTER,
                                    driver::IOCTL_GUARD_SET_DRIVES, driver::IOCTL_GUARD_REGISTER_EVENTS, driver::IOCTL_GUARD_ON }));
    // The on-demand folder set before the break is sent again at byte 128 of the filter.
    EXPECT_EQ(std::string(f.device.calls[1].input.begin() + 128, f.device.calls[1].input.begin() + 133), "/scan");
    EXPECT_EQ(f.device.calls[2].input, (std::vector<std::uint8_t> { 0x48, 0, 0, 0 }));
    EXPECT_TRUE(f.link.linked());
    // Nothing was shown: the service logs and tries again.
    EXPECT_TRUE(f.ui.shown.empty());
}

TEST(DriverLink, TheRequestHandlerAlwaysAnswersAndTheOnDemandFolderFitsItsField)
{
    LinkFixture f;
    ASSERT_TRUE(f.start());
    f.device.calls.clear();
    DriverRequest seen;
    // hold is called inside the handler and must name the request being handled.
    f.link.handleRequest([&](DriverRequest& request) {
        seen.name = request.name;
        seen.processTag = request.processTag;
        seen.id = request.id;
        seen.openerPid = request.openerPid;
        // Hold and answer name the request they belong to.
        EXPECT_TRUE(f.link.hold());
        return kAnswerRefuse;
    });
    EXPECT_EQ(seen.name, "G:\\dir\\A.exe");
    EXPECT_EQ(seen.processTag, "prog:42");
    EXPECT_EQ(seen.id, 0x01020304u);
    EXPECT_EQ(seen.openerPid, 42);
    ASSERT_EQ(f.device.calls.size(), 3u);
    EXPECT_EQ(f.device.calls[0].code, driver::IOCTL_GUARD_GET_REQUEST);
    EXPECT_EQ(f.device.calls[0].input.size(), driver::kRequestInputWithId);
    EXPECT_EQ(f.device.calls[0].outputLength, 256u);
    EXPECT_EQ(f.device.calls[1].code, driver::IOCTL_GUARD_HOLD);
    // The request id 0x01020304 goes to the device as little-endian bytes 4, 3, 2, 1.
    EXPECT_EQ(f.device.calls[1].input, (std::vector<std::uint8_t> { 4, 3, 2, 1 }));
    EXPECT_EQ(f.device.calls[2].code, driver::IOCTL_GUARD_ANSWER);
    // The answer is four bytes, here FF FF FF FF for refuse, followed by the request id.
    EXPECT_EQ(f.device.calls[2].input, (std::vector<std::uint8_t> { 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1 }));
    // Each handled request resets the request event once.
    EXPECT_EQ(f.device.resets, 1);

    // A request that cannot be read is answered "allow".
    f.device.calls.clear();
    // With the request read refused, the handler is never asked and the device is answered with 1,
    // allow.
    f.device.refused[driver::IOCTL_GUARD_GET_REQUEST] = true;
    bool asked = false;
    f.link.handleRequest([&](DriverRequest&) {
        asked = true;
        return kAnswerRefuse;
    });
    EXPECT_FALSE(asked);
    EXPECT_EQ(f.device.calls.back().input, (std::vector<std::uint8_t> { 1, 0, 0, 0 }));

    // The on-demand folder arrives in lower case and never runs past its field.
    ASSERT_TRUE(f.link.setOnDemandFolder("/Home/Ann/" + std::string(300, 'X')));
    const std::vector<std::uint8_t>& filter = f.device.calls.back().input;
    ASSERT_EQ(filter.size(), 258u);
    EXPECT_EQ(std::string(filter.begin() + 128, filter.begin() + 138), "/home/ann/");
    EXPECT_EQ(filter[128 + 127], 0);
    EXPECT_EQ(filter[256], 1);
    EXPECT_EQ(filter[257], 1);
    // An empty folder leaves a zero at the field's first byte.
    ASSERT_TRUE(f.link.setOnDemandFolder(""));
    EXPECT_EQ(f.device.calls.back().input[128], 0);
}

} // namespace
} // namespace vz::service

#pragma once

#include "common/result.h"
#include "common/service_manager.h"
#include "common/user_interface.h"
#include "driver/control_codes.h"
#include "service/driver_link/driver_connection.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vz::service {

// One request of the driver as the service reads it.
struct DriverRequest {
    std::string name;       // in the driver's form and letter case ("G:\dir\a.exe")
    std::string processTag; // "comm:pid", for showing
    std::uint32_t id = 0;   // what hold and answer name
    std::int32_t openerPid = 0;
    // The file the program opened, as the kernel opened it; empty where the driver
    // could not hand it over (the request is then tested by its name).
    std::optional<files::HeldFile> file;
};

// The answer the handler sends: 1 lets the open through, -1 refuses it.
inline constexpr std::int32_t kAnswerAllow = 1;
inline constexpr std::int32_t kAnswerRefuse = -1;
// Lets the open through without the file counting as examined (an opener left out).
inline constexpr std::int32_t kAnswerAllowUnexamined = driver::kVerdictAllowUnexamined;

// Pauses between load attempts; tests pass one that does not sleep.
using Pause = std::function<void(std::chrono::milliseconds)>;

// The kernel service of the interception daemon as the service installs it at each
// start: never started at boot (the service starts it), in the daemon's sandbox.
ServiceDefinition interceptionDaemonDefinition(
    const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// The service's side of the driver: loading the interception daemon as a service,
// the start-up handshake, the request handler and the control codes the other parts
// of the service send.
class DriverLink {
public:
    static constexpr int kLoadAttempts = 10;
    static constexpr std::chrono::milliseconds kLoadPause { 5000 };
    static constexpr std::string_view kKernelServiceName = "QelAVMon";

    // After the daemon is started its control device appears within moments: each load
    // attempt looks for it that long.
    static constexpr std::chrono::milliseconds kDeviceAppears { 3000 };

    DriverLink(DriverConnection& device, ServiceManager& services, UserInterface& ui, Pause pause,
        std::chrono::milliseconds deviceAppears = kDeviceAppears);

    // Loads the daemon `program` as the kernel service (with `environment` for it),
    // opens the control device, checks the version, hands over the filter record, the
    // drives of `driveMask` and the request event, and switches the guard on. On
    // failure the Part's message has been shown.
    // `arguments` go to the daemon's command line.
    bool start(const std::string& program, const std::vector<std::string>& environment, std::uint32_t driveMask,
        const std::vector<std::string>& arguments = {});
    // How long the daemon's watch is kept while no daemon reads it: the time an
    // unanswered open may wait.
    static constexpr std::chrono::milliseconds kWatchKeptFor { 10'000 };
    // How the opens are answered while the daemon is away and its watch is kept here
    // (on a thread of the connection's). Set before start.
    void answerWhileAway(DriverConnection::WatchRules rules) { m_awayRules = std::move(rules); }

    // The daemon went away (its connection broke): one load through the same steps as
    // start, the on-demand folder kept. Failures are logged, not shown: the caller
    // tries again. True when the guard is linked again.
    bool relink(std::uint32_t driveMask);
    // The connection to the daemon broke since the last (re)link.
    bool broken() const { return m_relinking || (m_eventRegistered && m_device.broken()); }
    // Releases the driver's reference to the request event.
    void stop();

    bool waitForRequest(std::chrono::milliseconds limit) { return m_device.waitForRequest(limit); }
    // Reads the request, has `decide` choose the answer word (1 at the start) and
    // sends it. `decide` may send hold and answers of its own.
    void handleRequest(const std::function<std::int32_t(DriverRequest&)>& decide);

    // The on-demand folder goes into the exclude text (lower case, cut to fit its
    // field) and the record to the driver; false when the driver refused it.
    bool setOnDemandFolder(std::string_view folder);
    bool guardOff();
    bool guardOn();
    // The daemon leaves the opens of this child of ours (the shared engine) alone, as
    // our own; 0: of none any more.
    bool leaveChildAlone(std::int32_t pid);
    // Hold and answer for the request being handled: the driver sets its open aside
    // and asks about the next ones while the answer is awaited.
    bool hold();
    bool answer(std::int32_t verdict);
    // Whether the daemon answers on its control device now (a version call), not
    // merely whether it once did: a daemon that died has broken the connection.
    bool linked();

    const driver::DriverFilterRecord& filterRecord() const { return m_filter; }

private:
    // `failedStartEnds`: a daemon its service manager could not start is not waited for.
    bool loadAttempt(int& lastError, bool failedStartEnds = false);
    // Version, filter record, drives, request event, guard on; the failing step's
    // message, or empty.
    std::string_view handshake(std::uint32_t driveMask);
    bool simpleCall(std::uint32_t code);
    // The request being handled (nested requests served while an alert waits restore it).
    std::uint32_t m_requestId = 0;
    bool sendFilter();
    void fail(std::string_view text, MessageIcon icon);

    DriverConnection& m_device;
    ServiceManager& m_services;
    UserInterface& m_ui;
    Pause m_pause;
    std::chrono::milliseconds m_deviceAppears;
    driver::DriverFilterRecord m_filter {};
    bool m_eventRegistered = false;
    // From a broken link until a relink has succeeded.
    bool m_relinking = false;
    // What start loaded, for a relink.
    std::string m_program;
    std::vector<std::string> m_environment;
    std::vector<std::string> m_arguments;
    DriverConnection::WatchRules m_awayRules;
};

// The driver filter record the service starts with: include "*", exclude empty, both
// flag bytes 1.
driver::DriverFilterRecord initialFilterRecord();

} // namespace vz::service

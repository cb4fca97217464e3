#pragma once

#include "common/folder.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vz::service {

// What a control call of the driver answers: its status, returned count and both
// buffers as the driver left them.
struct DriverReply {
    std::uint32_t status = 0;
    std::uint32_t information = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // Files the driver handed over with the reply (the file of a request).
    std::vector<files::HeldFile> files;

    bool succeeded() const { return status < 0x80000000u; }
};

// The service's handle of the guard driver's control device and its request event.
class DriverConnection {
public:
    virtual ~DriverConnection() = default;
    // Opens the control device. The error's code is the system's, for the message.
    virtual Result<void> open() = 0;
    // One synchronous device-control call. An Error is a call that did not happen
    // (the device is not open, or its connection broke).
    virtual Result<DriverReply> control(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength) = 0;
    // Makes the request event and hands it to the driver with register-events.
    virtual Result<DriverReply> registerRequestEvent() = 0;
    // Waits up to `limit` for the request event; true when the driver set it.
    virtual bool waitForRequest(std::chrono::milliseconds limit) = 0;
    // Clears a request event set meanwhile.
    virtual void resetRequestEvent() = 0;
    // Lets go of the event (after release-event).
    virtual void closeRequestEvent() = 0;
    // True once an open connection has broken (the daemon died or dropped it), until the
    // next open: a call failed, or waitForRequest saw the other end hang up.
    virtual bool broken() const = 0;

    // The driver's watch of the file systems, kept past the daemon's death so that the
    // opens made meanwhile wait for the next daemon instead of passing. A driver
    // without one has nothing to keep: these do nothing then.
    // Keeps the watch of the daemon now connected: should the daemon die, its opens are
    // answered on threads of the connection's own until the next daemon takes the
    // watch over or `limit` has passed (then it is let go, and every open passes).
    // `atOnce` answers an open on the thread that reads them (true lets it through;
    // nothing: it needs `tested`, which runs on another thread, so that a test that
    // itself opens files, or waits for a process that does, never holds up that one).
    struct WatchRules {
        std::function<std::optional<bool>(files::HeldFile& file, std::int32_t openerPid)> atOnce;
        std::function<bool(files::HeldFile& file, std::int32_t openerPid)> tested;
    };
    virtual bool keepWatch(const WatchRules& rules, std::chrono::milliseconds limit)
    {
        static_cast<void>(rules);
        static_cast<void>(limit);
        return false;
    }
    // Hands the kept watch to the daemon just opened, before its drives are set. False
    // when none was kept or the daemon did not take it (it is let go then).
    virtual bool handWatchBack() { return false; }
    // The daemon is stopped on purpose: nothing is kept.
    virtual void dropWatch() {}
};

} // namespace vz::service

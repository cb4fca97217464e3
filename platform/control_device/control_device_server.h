#pragma once

#include "common/result.h"
#include "platform/control_device/control_frame.h"
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vz::platform {

// Who opened the device, as the kernel vouches for it (SO_PEERCRED at connect time).
struct ControlPeer {
    std::uint32_t uid = 0, gid = 0;
    std::int32_t pid = 0;
};

// One device-control call as it came off the socket.
struct ControlCall {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t outputLength = 0;
    std::vector<UniqueFd> descriptors; // received with this request, in order
};

// What the device does with its one client; implemented by the daemon. Every call
// comes from one thread of the server, never two at a time: opened, then the calls,
// then closed.
class ControlSession {
public:
    virtual ~ControlSession() = default;
    virtual void opened(const ControlPeer& peer) = 0; // a client was accepted
    // One request; may block a while (other clients are refused busy meanwhile). The
    // reply's buffers are sent back cut to the request's lengths.
    virtual ControlReply call(ControlCall& call) = 0;
    virtual void closed() = 0; // that client went (EOF, error, garbled frame, stop)
};

// The driver's control device: a listening Unix stream socket in a root-only folder,
// exclusive (one client at a time), open only to root.
class ControlDeviceServer {
public:
    // Makes (or checks) `folder` as a root-owned 0700 folder, reached without following
    // a link from its parent (a missing parent is made sticky and open to all, as the
    // runtime folder is); anything else under its name (a link, a file, another user's
    // folder) is replaced and logged (openRootFolder); takes the lock "<name>.lock" in it (a second server: Error
    // EADDRINUSE), replaces a stale socket and binds "<name>" with mode 0600, all
    // through the folder's descriptor. A whole request must arrive within
    // `frameTimeout` of its first byte; an idle client between requests is kept.
    static Result<ControlDeviceServer> listen(const std::string& folder, std::string_view name,
        std::chrono::milliseconds frameTimeout = std::chrono::seconds(2));

    ControlDeviceServer(ControlDeviceServer&&) noexcept;
    ControlDeviceServer& operator=(ControlDeviceServer&&) noexcept;
    ControlDeviceServer(const ControlDeviceServer&) = delete;
    ControlDeviceServer& operator=(const ControlDeviceServer&) = delete;
    // Stops, then removes the socket and the lock.
    ~ControlDeviceServer();

    // Starts serving on threads of the server: one accepts (and refuses a second
    // client busy, a non-root one access denied, at once, also while a call blocks),
    // one runs the session. Refusals and dropped clients go to stderr as
    // "<name>: control device: ..." lines. Error EALREADY when already started.
    Result<void> start(ControlSession& session);
    // Ends the threads; a connected client is closed and its session gets closed().
    // Waits for a session call under way to return. Safe to call twice; start may
    // follow again.
    void stop();

    const std::string& socketPath() const;

    struct State;

private:
    explicit ControlDeviceServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

inline constexpr std::string_view kControlDeviceName = "QelAVMon";
// The default place of the device: environment::runtimeFolder() + "/driver".
std::string controlDeviceFolder();

} // namespace vz::platform

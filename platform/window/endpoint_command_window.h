#pragma once

#include "platform/window/window_server.h"
#include "service/host/command_window.h"

namespace vz::platform {

// The guard service's window on its endpoint: every command that has arrived whole is
// served, and no sender is ever waited for (window_server.h).
class EndpointCommandWindow final : public service::CommandWindow {
public:
    explicit EndpointCommandWindow(WindowEndpoint endpoint, WindowServerLimits limits = {})
        : m_server(std::move(endpoint), limits)
    {
    }
    void serveWaiting(const service::CommandHandler& handler) override;

private:
    WindowServer m_server;
};

} // namespace vz::platform

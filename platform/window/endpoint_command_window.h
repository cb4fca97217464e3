#pragma once

#include "platform/window/window_endpoint.h"
#include "service/host/command_window.h"

namespace vz::platform {

// The guard service's window on its endpoint: every command waiting is served.
class EndpointCommandWindow final : public service::CommandWindow {
public:
    explicit EndpointCommandWindow(WindowEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    void serveWaiting(const service::CommandHandler& handler) override;

private:
    WindowEndpoint m_endpoint;
};

} // namespace vz::platform

/*
 * Serves the commands waiting on the window endpoint: each CopyData message is decoded as a
 * ServiceCommand and passed, with the sender the message carries, to the handler, whose result
 * becomes the answer.
 */
#include "platform/window/endpoint_command_window.h"

#include <cstdio>

namespace vz::platform {

void EndpointCommandWindow::serveWaiting(const service::CommandHandler& handler)
{
    const WindowHandler serve = [&](const WindowMessage& message) -> std::uint32_t {
        // Other kinds, and data that does not decode, are answered 0 without reaching the handler.
        if (message.kind != window_protocol::Kind::CopyData)
            return 0;
        auto command = ServiceCommand::decode(message.data.data(), message.data.size());
        if (!command)
            return 0;
        const service::CommandSender sender { message.sender.uid, message.sender.gid, message.sender.pid, message.sender.groups };
        return handler(service::ReceivedCommand { std::move(*command), sender });
    };
    auto served = m_server.serveWaiting(serve);
    if (!served)
        std::fprintf(stderr, "QelAVSrv: the service window failed: %s\n", served.error().text().c_str());
}

} // namespace vz::platform

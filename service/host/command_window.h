#pragma once

#include "common/service_command.h"
#include "service/host/command_permissions.h"

#include <cstdint>
#include <functional>

namespace vz::service {

struct ReceivedCommand {
    ServiceCommand command;
    CommandSender sender;
};

using CommandHandler = std::function<std::uint32_t(const ReceivedCommand&)>;

// The service's window "qelavsrvw" as the main thread pumps it.
class CommandWindow {
public:
    virtual ~CommandWindow() = default;
    // Handles every command waiting now, each answered with the handler's result; a
    // message that is no command record is answered 0.
    virtual void serveWaiting(const CommandHandler& handler) = 0;
};

} // namespace vz::service

/*
 * Wraps a window handler so only messages whose sender uid is root or this process's effective uid
 * reach it.
 */
#include "platform/window/own_user_senders.h"

#include <unistd.h>

namespace vz::platform {

bool isOwnUserOrRoot(const WindowPeer& sender)
{
    return sender.uid == 0 || sender.uid == ::geteuid();
}

WindowHandler fromOwnUserOrRoot(WindowHandler handler, RefusedMessage refused)
{
    return [handler = std::move(handler), refused = std::move(refused)](const WindowMessage& message) -> std::uint32_t {
        if (isOwnUserOrRoot(message.sender))
            return handler(message);
        // An empty refused callback is allowed and skipped.
        if (refused)
            refused(message);
        return 0;
    };
}

} // namespace vz::platform

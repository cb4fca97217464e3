#pragma once

#include "platform/window/window_endpoint.h"

#include <functional>

namespace vz::platform {

// A user's own windows (the windowed program's main window) take messages only from
// that user's programs and from root: the socket is open to every user, so the
// kernel's word on the sender (SO_PEERCRED) decides.

// Whether `sender` is this process's own user or root.
bool isOwnUserOrRoot(const WindowPeer& sender);

// What a window is told of a message it refused.
using RefusedMessage = std::function<void(const WindowMessage&)>;

// `handler` for messages of this process's own user or root; any other sender's
// message is not handled: `refused` hears of it, and data is answered 0.
WindowHandler fromOwnUserOrRoot(WindowHandler handler, RefusedMessage refused);

} // namespace vz::platform

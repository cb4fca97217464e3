#pragma once

#include "outside/savapi/engine_protocol.h"
#include "platform/linux/unique_fd.h"

#include <string>
#include <string_view>

// Frames of engine_protocol.h over a blocking Unix stream socket, the descriptor of a
// test or a repair riding with its header. Each transfer waits as long as the
// socket's limits say (SO_RCVTIMEO, SO_SNDTIMEO: the wait for a frame to begin); a
// frame once begun must pass whole within 30 s.
namespace vz::savapi::protocol {

enum class Transfer {
    Done,
    Closed,    // the peer closed before a frame began
    Malformed, // a frame against the rules: a bad header, a cut frame, wrong descriptors
    Failed,    // a socket error or a time limit
};

struct Frame {
    MessageType type = MessageType::Hello;
    std::string payload;
    platform::UniqueFd descriptor; // valid exactly when the type carries one
};

// Sends a whole frame (from encode()); `descriptor` rides with its header when >= 0.
Transfer sendFrame(int socket, std::string_view frame, int descriptor = -1);
// Receives one frame sent by `from`, with the descriptor its type carries.
Transfer receiveFrame(int socket, Sender from, Frame& frame);

// Connects to the socket at path (close-on-exec, blocking, each transfer bounded by
// `seconds`); invalid when nobody listens there.
platform::UniqueFd connectTo(const std::string& path, int seconds);
// Bounds every send and receive of the socket by `seconds` (0: no bound).
bool limitTransfers(int socket, int seconds);

} // namespace vz::savapi::protocol

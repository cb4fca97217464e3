#pragma once

#include "service/verdicts/alert_port.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What passes between the guard service and a session agent over the agent window's
// long-lived connection. Each message is one frame:
//   magic "VZSA", type, payload length (three little-endian u32), payload
// A payload is a sequence of u32 numbers and strings (u32 length, bytes). A frame that
// is not exactly one valid message ends the connection.
namespace vz::service::agent_protocol {

inline constexpr std::uint32_t FrameMagic = 0x41535A56; // "VZSA"
inline constexpr std::size_t HeaderSize = 12;
// Paths and texts of the system are short; a longer frame marks a broken peer.
inline constexpr std::uint32_t MaxPayload = 64 * 1024;
// 2: the tray state tells whether the guard really protects.
// 3: detections and failed updates are told to the agents for desktop notifications.
inline constexpr std::uint32_t Version = 3;

// Bounds of the texts of the notices, beyond which a frame is no valid message: a
// path as the kernel gives it, a virus name as the engine gives it, a reason line.
inline constexpr std::uint32_t MaxPathText = 4096;
inline constexpr std::uint32_t MaxVirusText = 256;
inline constexpr std::uint32_t MaxReasonText = 1024;

// Tray menu commands (the identifiers of the tray menu).
inline constexpr std::uint32_t MenuQuit = 40002;
inline constexpr std::uint32_t MenuOpenMainProgram = 40003;
inline constexpr std::uint32_t MenuConfigureTaskplanner = 40004;
inline constexpr std::uint32_t MenuAutomaticUpdates = 40006;
inline constexpr std::uint32_t MenuGuard = 40007;

enum class Type : std::uint32_t {
    // agent -> service
    Hello = 1,
    TrayCommand = 2,
    AlertAnswer = 3,
    LaunchResult = 4,
    // service -> agent
    TrayState = 101,
    Alert = 102,
    AlertWithdrawn = 103,
    MessageBox = 104,
    Launch = 105,
    TrayCommandAnswer = 106,
    Detection = 107,
    UpdateFailed = 108,
};

struct Hello {
    std::uint32_t version = Version;
    bool operator==(const Hello&) const = default;
};
struct TrayCommand {
    std::uint32_t menuId = 0;
    bool operator==(const TrayCommand&) const = default;
};
struct AlertAnswer {
    std::uint32_t alertId = 0;
    AlertChoice choice = AlertChoice::BlockAccess;
    bool operator==(const AlertAnswer&) const = default;
};
// errorCode 0: started; otherwise the errno of the failed start.
struct LaunchResult {
    std::uint32_t launchId = 0;
    std::uint32_t errorCode = 0;
    bool operator==(const LaunchResult&) const = default;
};
// guard is the switch (the menu's check mark); protecting says whether the guard
// really examines opens (GuardStatusWord::protecting()), which the icon shows.
struct TrayState {
    bool guard = false;
    bool alerting = false;
    bool automaticUpdates = false;
    bool protecting = false;
    bool operator==(const TrayState&) const = default;
};
struct Alert {
    std::uint32_t alertId = 0;
    AlertInputs inputs;
    bool operator==(const Alert& other) const
    {
        return alertId == other.alertId && inputs.folder == other.inputs.folder && inputs.file == other.inputs.file
            && inputs.virusName == other.inputs.virusName && inputs.repairable == other.inputs.repairable;
    }
};
struct AlertWithdrawn {
    std::uint32_t alertId = 0;
    bool operator==(const AlertWithdrawn&) const = default;
};
// icon and buttons carry vz::MessageIcon and vz::MessageButtons.
struct MessageBox {
    std::string text;
    std::string caption;
    std::uint32_t icon = 0;
    std::uint32_t buttons = 0;
    bool operator==(const MessageBox&) const = default;
};
// program: the full path; argument: one argument text, none when empty.
struct Launch {
    std::uint32_t launchId = 0;
    std::string program;
    std::string argument;
    bool operator==(const Launch&) const = default;
};
enum class CommandOutcome : std::uint32_t { Done = 0, Refused = 1, Failed = 2 };
struct TrayCommandAnswer {
    std::uint32_t menuId = 0;
    CommandOutcome outcome = CommandOutcome::Done;
    bool operator==(const TrayCommandAnswer&) const = default;
};

// The guard found a virus in a file a program opened, and did `action` about it.
struct Detection {
    std::string path;
    std::string virusName;
    DetectionAction action = DetectionAction::AccessDenied;
    bool operator==(const Detection&) const = default;
};
// The service's signature update did not install new definitions, and why.
struct UpdateFailed {
    std::string reason;
    bool operator==(const UpdateFailed&) const = default;
};

using Message = std::variant<Hello, TrayCommand, AlertAnswer, LaunchResult, TrayState, Alert, AlertWithdrawn, MessageBox, Launch,
    TrayCommandAnswer, Detection, UpdateFailed>;

// The whole frame of a message.
std::vector<std::uint8_t> encode(const Message& message);

// The payload length announced by a frame header; nothing for a header that is not
// one (wrong magic, too long).
std::optional<std::uint32_t> payloadLength(const std::uint8_t* header);

// The message of one whole frame; nothing when it is not exactly one valid message.
std::optional<Message> decode(const std::uint8_t* frame, std::size_t size);

// Splits a byte stream into frames as they arrive.
class FrameReader {
public:
    enum class State { Ok, Broken };
    // Adds received bytes; whole frames can then be taken with next().
    State feed(const std::uint8_t* data, std::size_t size);
    // The next whole frame's message; nothing while none is complete. A frame that is
    // no valid message breaks the reader.
    std::optional<Message> next();
    bool broken() const { return m_broken; }
    // Bytes of a frame begun and not yet whole.
    std::size_t pending() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
    bool m_broken = false;
};

} // namespace vz::service::agent_protocol

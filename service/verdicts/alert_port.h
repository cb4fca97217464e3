#pragma once

#include <cstdint>
#include <string>

namespace vz::service {

// What the infection alert shows.
struct AlertInputs {
    std::string folder;    // the name up to its last separator
    std::string file;      // the rest
    std::string virusName;
    bool repairable = false;
    // The process whose open is held (not shown): its user's session gets the alert.
    std::int32_t openerPid = 0;
    // The user the file belongs to (not shown): who may have it deleted or repaired.
    std::uint32_t fileOwner = 0;
};

enum class AlertChoice { Delete, RepairFile, BlockAccess, Ignore };

// What the guard did about an infected open, once the alert (or its preset) decided.
enum class DetectionAction : std::uint32_t {
    AccessDenied = 0, // the open was refused (also when a deletion or repair failed)
    Deleted = 1,
    Repaired = 2,
    LetThrough = 3,   // the person chose Ignore
};
inline constexpr std::uint32_t LastDetectionAction = static_cast<std::uint32_t>(DetectionAction::LetThrough);

// Asks the user of the session what to do with an infected file (the session agent
// shows the alert; it answers with the choice made when OK was pressed).
class AlertPort {
public:
    virtual ~AlertPort() = default;
    virtual AlertChoice showAlert(const AlertInputs& inputs) = 0;
};

// Nobody to ask (no session agent connected): the preset choice stands.
class PresetAlert final : public AlertPort {
public:
    AlertChoice showAlert(const AlertInputs&) override { return AlertChoice::BlockAccess; }
};

} // namespace vz::service

#pragma once

#include "service/verdicts/alert_port.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vz::service {

// Who sent a command, as the kernel vouches for it.
struct CommandSender {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
    std::vector<std::uint32_t> groups;
};

enum class CommandAccess {
    Anyone,         // any user of the machine
    Administrators, // root, or a member of the installation's administrators' group
};

// Commands that switch or weaken protection, touch files, release the engine or stop
// the service are the administrators'. Any user may tell the service a window of
// theirs or ask it to reload the schedules. The mail command is the administrators'
// too: the guard is off while a message is scanned, so a user sending one request
// after another would keep it off for everyone (its file is handled with the
// sender's rights all the same).
CommandAccess accessOf(std::uint32_t code);

// `administrators` is the group of the installation's administrators, when it exists.
bool mayRun(std::uint32_t code, const CommandSender& sender, std::optional<std::uint32_t> administrators);

// The tray's commands: anyone may open the windowed program or its scheduler in their
// own session; switching the guard or the automatic updates and quitting are the
// administrators', as the commands that do the same.
CommandAccess trayCommandAccess(std::uint32_t menuId);
// What a session's user may choose in an alert the service carries out as root. The
// installation's administrators choose anything. Any other user may block the open,
// let it through only when it is their own program's, and have the file deleted or
// repaired only when it is theirs: the service must not delete or change another
// user's file, nor let another user's program (root's among them) open an infected
// file, because a plain user said so. `opener` is the opening program's user, when
// known.
bool mayChoose(AlertChoice choice, const CommandSender& chooser, std::optional<std::uint32_t> opener, std::uint32_t fileOwner,
    std::optional<std::uint32_t> administrators);

bool mayRunTrayCommand(std::uint32_t menuId, const CommandSender& sender, std::optional<std::uint32_t> administrators);

} // namespace vz::service

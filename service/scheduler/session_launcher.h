#pragma once

#include <string>
#include <string_view>

namespace vz::service {

// The windowed program's arguments for a due scan ("-startschedule " and the entry's
// folders) and for a due signature update.
inline constexpr std::string_view StartScheduleArgument = "-startschedule ";
inline constexpr std::string_view SignatureUpdateArgument = "-sigupdate";

// Starts the windowed program in the interactive user's session with one argument
// text, on a thread of its own: the caller does not wait and learns nothing of the
// outcome. The text is the program's argument as a whole and must never pass through
// a shell, since the folders in it are whatever the schedule's editor stored.
class SessionLauncher {
public:
    virtual ~SessionLauncher() = default;
    virtual void launch(std::string_view argument) = 0;
};

// Runs the signature update where it can install: the guard service starts the
// installation's update program itself, as root, with nobody logged in.
class UpdateStarter {
public:
    virtual ~UpdateStarter() = default;
    // Starts an update from `location` unless one runs; the caller does not wait.
    virtual void startUpdate(const std::string& location) = 0;
    virtual bool updateRunning() = 0;
};

} // namespace vz::service

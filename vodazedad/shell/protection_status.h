#pragma once

#include "common/date_time.h"
#include "common/service_command.h"
#include "common/settings/profile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the Main Screen says about the protection, from facts only: the guard service's
// own answer, the engine's definitions and the update state in the registry. Nothing
// here trusts a switch alone: "Active" is said only when the thing works.
namespace vz {

enum class StatusTone {
    Good,    // green: working as it should
    Bad,     // red: not protected, or not working; the explanation says why
    Waiting, // no answer yet
};

// A state box of the Main Screen: its state word (the box's switch) and what it means.
struct StateView {
    StatusTone tone = StatusTone::Waiting;
    std::string word;
    std::string explanation;
};

// The guard from the guard service's answer to command 10; nothing when no service
// answered. Good only when the service says it really examines opens.
StateView guardView(const std::optional<GuardStatusWord>& answer);
// Before the guard service has answered for the first time.
StateView guardViewWhileAsking();

struct UpdateFacts {
    bool automatic = false;      // the update entry the guard service runs by
    std::string location;        // the machine's update location
    bool locationUsable = false; // a web address, or a folder that exists
    bool lastFailed = false;     // the last update run failed
    std::string reason;          // why
    bool serviceRunning = true;  // the guard service, which runs the scheduled updates
};

// Good only when automatic updates are on, have somewhere to update from, and the
// last run did not fail.
StateView updatesView(const UpdateFacts& facts);

// Definitions older than this many calendar days are out of date.
inline constexpr int MaxDefinitionsAgeDays = 3;

struct DefinitionsFacts {
    int year = 0; // the definitions' date; 0 when no engine told it
    int month = 0;
    int day = 0;
    std::uint32_t signatures = 0;
    std::string from;            // where they came from; empty: the package's own
    bool lastUpdateFailed = false;
    std::string reason;
    LocalDateTime today;
};

struct DefinitionsView {
    StatusTone tone = StatusTone::Good;
    std::uint32_t signatures = 0;
    std::string date; // day.month.year
    std::string from;
    std::vector<std::string> problems; // each one makes the box red
};

DefinitionsView definitionsView(const DefinitionsFacts& facts);

// The whole protection, from the three boxes: one state that the window's header and
// title (and everything else that claims protection) follow, with the first reason.
enum class Protection {
    Checking,     // the guard service has not answered yet
    Protected,    // the guard examines opens, with real, current definitions kept up to date
    AtRisk,       // the guard works, but its definitions are old or their updates fail
    NotProtected, // the guard does not examine opens, or finds nothing real
};

struct ProtectionState {
    Protection level = Protection::Checking;
    std::string reason; // the first reason it is not protected; empty when protected
};

ProtectionState protectionState(const StateView& guard, const DefinitionsView& definitions, std::uint32_t signatures, const StateView& updates);

// The Guard box as the whole state backs it: "Active" stays the guard's own word, but
// the claim that the system is protected is made only when it is.
StateView guardBoxView(const StateView& guard, const ProtectionState& whole);

// The words of a state, for the window's title and header.
std::string protectionWords(Protection level);

// Whole calendar days from the first date to the second (negative when it is later);
// nothing when either is no valid date.
std::optional<int> calendarDaysBetween(int year, int month, int day, const LocalDateTime& later);

// The update facts as the machine holds them: AutoUpdate of the profile, the
// machine's update location (with the user's SigPath) and the last run's outcome.
// `folderExists` decides whether a folder location is there.
UpdateFacts readUpdateFacts(Profile& profile, const std::function<bool(const std::string&)>& folderExists);

} // namespace vz

#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/result.h"

#include <chrono>
#include <optional>
#include <string>

// What the machine knows of its signature updates, kept beside "lastupdate" in the
// schedule table's key so that every program (the Main Screen, the tray, the guard
// service's scheduler) reads one truth. "lastupdate" is written only after an update
// that worked; a failed run writes its time and reason here and leaves it alone.
namespace vz::schedule {

inline constexpr std::string_view UpdateTried = "updatetried";      // registry stamp of the last run's end
inline constexpr std::string_view UpdateFailed = "updatefailed";    // "1" when that run failed, else "0"
inline constexpr std::string_view UpdateReason = "updatereason";    // why it failed
inline constexpr std::string_view DefinitionsFrom = "definitionsfrom"; // the location the installed definitions came from
inline constexpr std::string_view DefinitionsBuiltFrom = "definitionsbuiltfrom"; // the stamp of the databases they were compiled from

// A failed update is tried again no sooner than this, or the schedule's interval
// when that is longer.
inline constexpr std::chrono::seconds RetryAfterFailure { 3600 };

struct UpdateState {
    std::optional<LocalDateTime> lastTry;
    bool lastFailed = false;
    std::string reason;
    std::string definitionsFrom;
    std::string builtFrom;
};

// Missing values read as empty; a stamp that is not a valid time as no try.
UpdateState readUpdateState(Registry& registry);
// The end of a run: its time, whether it failed, and why.
Result<void> writeUpdateOutcome(Registry& registry, const LocalDateTime& ended, bool failed, std::string_view reason);
// What the installed definitions came from (written with each install).
Result<void> writeDefinitionsOrigin(Registry& registry, std::string_view from, std::string_view builtFrom);

// Whether a run may start at `now` after the state's last try: always after a success
// or with no try known; after a failure only once RetryAfterFailure (or the longer
// `interval`) has passed. A try stamped in the future (a clock set back) allows a run.
bool retryAllowed(const UpdateState& state, const LocalDateTime& now, std::chrono::seconds interval);
// The same as a wait: real time from `now` until a run may start; zero when it may now.
std::chrono::seconds retryWait(const UpdateState& state, const LocalDateTime& now, std::chrono::seconds interval);

// The machine's update location: UpdateSource of the machine key when set, else the
// user's SigPath when given, else the distribution's database folder.
std::string updateLocation(Registry& registry, std::string_view userSigPath);

// UpdateSource of the machine key; empty when not set.
std::string machineUpdateSource(Registry& registry);
// Stores UpdateSource; an empty location removes the value.
Result<void> writeMachineUpdateSource(Registry& registry, std::string_view location);

// Whether a location is a web address (http:// or https://); anything else is a folder.
bool isWebLocation(std::string_view location);

} // namespace vz::schedule

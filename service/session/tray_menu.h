#pragma once

#include "service/session/agent_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vz::service {

// The tray icon's three pictures.
enum class TrayIcon {
    GuardOff, // not protected: switched off, not working, or no service; also the first one shown
    Alert,    // an infection alert is on screen (or a file is being tested)
    GuardOn,  // the guard really examines opens
};

// GuardOn only while the service says the guard protects, whatever the switch says.
TrayIcon trayIconFor(const agent_protocol::TrayState& state);

// The tip's second line: protected, switched off, or switched on but not protecting.
std::string trayStatusText(const agent_protocol::TrayState& state);

// The tip of the tray icon and the caption of the agent's message boxes.
inline constexpr std::string_view TrayTip = "Vantrelo Vodazedad Guard";

struct TrayMenuItem {
    std::uint32_t id = 0; // 0 for a separator
    std::string text;
    bool checkable = false;
    bool checked = false;
    bool separator() const { return id == 0; }
};

// The seven items in their order: Open Main Program, Configure Taskplanner, a
// separator, Automatic Signature Updates (checked while on), Guard (checked while
// on), a separator, Quit.
std::vector<TrayMenuItem> trayMenu(const agent_protocol::TrayState& state);

// The tip's second line while the agent has no connection to the service.
std::string serviceNotRunningText();

// The question Quit asks before it is sent.
std::string quitQuestion();

// What the tray says about a command the service did not carry out; empty when there
// is nothing to say.
std::string commandOutcomeText(std::uint32_t menuId, agent_protocol::CommandOutcome outcome);

} // namespace vz::service

#pragma once

#include "common/user_interface.h"
#include "service/session/agent_hub.h"

#include <optional>

namespace vz::service {

// The guard service's message boxes: shown by the session agents when one is
// connected, else by `fallback` (standard error). A box about an alert or a launch
// goes to that agent alone (setTarget); any other goes to every agent. The service
// never waits for a person: the box is shown and the first button's answer is taken.
class SessionUserInterface final : public UserInterface {
public:
    SessionUserInterface(AgentHub& hub, UserInterface& fallback) : m_hub(hub), m_fallback(fallback) {}

    MessageAnswer messageBox(std::string_view text, std::string_view caption, MessageIcon icon, MessageButtons buttons) override;

    void setTarget(std::optional<AgentId> agent) { m_target = agent; }
    std::optional<AgentId> target() const { return m_target; }

private:
    AgentHub& m_hub;
    UserInterface& m_fallback;
    std::optional<AgentId> m_target;
};

} // namespace vz::service

/*
 * Routes the service's message boxes to the session agents through the hub, and to the fallback
 * interface when the hub does not take the box; the answer never comes from a person.
 */
#include "service/session/session_user_interface.h"

namespace vz::service {

namespace {

MessageAnswer firstAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        return MessageAnswer::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel:
        return MessageAnswer::Yes;
    case MessageButtons::RetryCancel:
        return MessageAnswer::Retry;
    case MessageButtons::AbortRetryIgnore:
        return MessageAnswer::Abort;
    }
    return MessageAnswer::Ok;
}

} // namespace

MessageAnswer SessionUserInterface::messageBox(std::string_view text, std::string_view caption, MessageIcon icon, MessageButtons buttons)
{
    const agent_protocol::MessageBox box { std::string(text), std::string(caption), static_cast<std::uint32_t>(icon),
        static_cast<std::uint32_t>(buttons) };
    // A box the hub accepts is taken as answered with the first button, so YesNoCancel yields Yes
    // and RetryCancel yields Retry.
    if (m_hub.messageBox(m_target, box))
        return firstAnswer(buttons);
    return m_fallback.messageBox(text, caption, icon, buttons);
}

} // namespace vz::service

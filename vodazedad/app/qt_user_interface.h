#pragma once

#include "common/user_interface.h"

#include <string>

class QWidget;

namespace vz::app {

// Message boxes as dialogs of the windowed program. A call from another thread (the
// scan job's) is shown on the window's thread, and that thread waits for the answer.
class QtUserInterface final : public UserInterface {
public:
    void setParent(QWidget* parent) { m_parent = parent; }
    MessageAnswer messageBox(std::string_view text, std::string_view caption, MessageIcon icon, MessageButtons buttons) override;

    // Tests: answer every box with this instead of showing it.
    void answerWith(MessageAnswer answer) { m_automatic = true, m_answer = answer; }
    int shownCount() const { return m_shown; }
    const std::string& lastText() const { return m_lastText; }

private:
    MessageAnswer show(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons);

    QWidget* m_parent = nullptr;
    bool m_automatic = false;
    MessageAnswer m_answer = MessageAnswer::Ok;
    int m_shown = 0;
    std::string m_lastText;
};

} // namespace vz::app

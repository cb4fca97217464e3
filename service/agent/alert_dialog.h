#pragma once

#include "service/session/alert_model.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QRadioButton;

namespace vz::agent {

// The infection alert: what was found where, and the five choices. Only OK ends it;
// Escape, Enter and the window's close leave it open. `chosen` gets the choice made
// when OK is pressed.
class AlertDialog final : public QDialog {
public:
    AlertDialog(const service::AlertInputs& inputs, std::function<void(service::AlertChoice)> chosen, QWidget* parent = nullptr);

    // The choice checked now.
    service::AlertChoice currentChoice() const;
    // Checks a choice as a person's click would; false when it is not enabled.
    bool choose(service::AlertChoice choice);
    // Presses OK.
    void pressOk();

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Choice {
        service::AlertChoice choice;
        QRadioButton* button;
    };
    std::vector<Choice> m_choices;
    std::function<void(service::AlertChoice)> m_chosen;
    bool m_done = false;
};

} // namespace vz::agent

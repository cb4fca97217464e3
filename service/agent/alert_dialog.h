#pragma once

#include "service/session/alert_model.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QRadioButton;

namespace vz::agent {

// The infection alert: what was found where, and the five choices. It is an ordinary
// window that holds up nothing else on the desktop: not on top of others, modal to
// nothing, movable and minimisable. OK answers with the choice checked; closing it
// (the window's close or Escape) answers Block Access, the choice that stands when
// nobody answers. Enter does nothing, so that typing meant for another window never
// lets a file through. `chosen` gets the answer, once.
class AlertDialog final : public QDialog {
public:
    AlertDialog(const service::AlertInputs& inputs, std::function<void(service::AlertChoice)> chosen, QWidget* parent = nullptr);

    // The choice checked now.
    service::AlertChoice currentChoice() const;
    // Checks a choice as a person's click would; false when it is not enabled.
    bool choose(service::AlertChoice choice);
    // Presses OK.
    void pressOk();
    // The service stopped waiting: closes without an answer.
    void withdraw();

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(service::AlertChoice choice, int result);

    struct Choice {
        service::AlertChoice choice;
        QRadioButton* button;
    };
    std::vector<Choice> m_choices;
    std::function<void(service::AlertChoice)> m_chosen;
    bool m_done = false;
};

} // namespace vz::agent

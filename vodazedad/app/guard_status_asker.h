#pragma once

#include "common/service_command.h"

#include <QObject>

#include <optional>
#include <thread>

namespace vz::app {

// Asks the guard service for its state (command 10) on a thread of its own: the
// service answers between the opens it examines, which can take a while, and the
// window must not wait meanwhile. One ask at a time; an ask wanted while one is under
// way follows it, so a switch is never shown with the answer from before it.
class GuardStatusAsker : public QObject {
    Q_OBJECT
public:
    GuardStatusAsker(WindowChannel& windows, QObject* parent = nullptr);
    // Waits for an ask under way (the channel bounds how long).
    ~GuardStatusAsker() override;

    void ask();
    // After a change this window made: the last answer no longer counts until the
    // next one comes.
    void askAfresh();
    // Whether an answer, or the lack of a service, is known yet.
    bool answered() const { return m_answered; }
    // The last answer; nothing when no guard service answered.
    const std::optional<GuardStatusWord>& status() const { return m_status; }

signals:
    void changed();

private:
    void arrived(std::optional<GuardStatusWord> status);

    WindowChannel& m_windows;
    std::thread m_thread;
    bool m_again = false;
    bool m_answered = false;
    std::optional<GuardStatusWord> m_status;
};

} // namespace vz::app

#include "vodazedad/app/guard_status_asker.h"

namespace vz::app {

GuardStatusAsker::GuardStatusAsker(WindowChannel& windows, QObject* parent) : QObject(parent), m_windows(windows) {}

GuardStatusAsker::~GuardStatusAsker()
{
    if (m_thread.joinable())
        m_thread.join();
}

void GuardStatusAsker::ask()
{
    if (m_thread.joinable()) {
        m_again = true;
        return;
    }
    m_thread = std::thread([this] {
        std::optional<GuardStatusWord> status = AskGuardStatus(m_windows);
        // Handed to the window's thread; this object outlives the thread (see the destructor).
        QMetaObject::invokeMethod(this, [this, status] { arrived(status); }, Qt::QueuedConnection);
    });
}

void GuardStatusAsker::askAfresh()
{
    m_answered = false;
    ask();
}

void GuardStatusAsker::arrived(std::optional<GuardStatusWord> status)
{
    m_thread.join();
    if (m_again) {
        // Asked before a change this window made: the next answer counts.
        m_again = false;
        ask();
        return;
    }
    const bool news = !m_answered || status != m_status;
    m_answered = true;
    m_status = status;
    if (news)
        emit changed();
}

} // namespace vz::app

/*
 * Maps the program's own message icons, button sets and answers onto QMessageBox and shows each
 * box on the application's thread. messageBox copies its text into owned strings, then either
 * calls show directly when it already runs on the application's thread, or posts show there as a
 * blocking queued call so the calling thread waits for the answer. show counts every box and
 * records its text before the automatic-answer check, so tests see boxes that were never
 * displayed.
 */
#include "vodazedad/app/qt_user_interface.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace vz::app {

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    // None, and any value outside the enum, leaves the switch and gets NoIcon.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return QMessageBox::Ok;
    case MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    // Reached only by a value outside the enum; such a box offers a single Ok.
    return QMessageBox::Ok;
}

MessageAnswer answerOf(int button)
{
    switch (button) {
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    case QMessageBox::Abort:
        return MessageAnswer::Abort;
    case QMessageBox::Retry:
        return MessageAnswer::Retry;
    case QMessageBox::Ignore:
        return MessageAnswer::Ignore;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    // Ok and any button code not listed above both map to Ok.
    default:
        return MessageAnswer::Ok;
    }
}

} // namespace

MessageAnswer QtUserInterface::messageBox(std::string_view text, std::string_view caption, MessageIcon icon, MessageButtons buttons)
{
    // Owned copies, because show takes std::string; the lambda below captures them by reference,
    // which holds only because the queued call blocks until it has run.
    std::string t(text), c(caption);
    if (QThread::currentThread() == qApp->thread())
        return show(t, c, icon, buttons);
    // Stays Cancel if the queued call is never run.
    MessageAnswer answer = MessageAnswer::Cancel;
    // BlockingQueuedConnection would deadlock if the caller were already on qApp's thread, which
    // is why that case returns earlier.
    QMetaObject::invokeMethod(
        qApp, [&] { answer = show(t, c, icon, buttons); }, Qt::BlockingQueuedConnection);
    return answer;
}

MessageAnswer QtUserInterface::show(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons)
{
    ++m_shown;
    m_lastText = text;
    if (m_automatic)
        return m_answer;
    QMessageBox box(qtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), qtButtons(buttons), m_parent);
    // exec runs a modal event loop and returns the clicked standard button, which answerOf maps
    // back.
    return answerOf(box.exec());
}

} // namespace vz::app

/*
 * Shows the skin's splash picture, or a plain fill without one, in a borderless topmost window
 * with the start-up text near its bottom left. runModal shows it and spins a local event loop
 * until the timer ends or a click emits dismissed, then closes it.
 */
#include "vodazedad/app/splash_window.h"

#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QEventLoop>
#include <QPainter>
#include <QTimer>

namespace vz::app {

SplashWindow::SplashWindow(const SkinSet& skin, const QString& text, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_picture(skin.picture("splash")), m_colour(skin.colour("rgbSplashText")), m_text(text)
{
    // Close only hides the window, so an instance on the stack outlives runModal.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The size is in logical units: a 960 x 540 picture at ratio 2 gives 480 x 270.
    resize(m_picture.isNull() ? QSize(480, 270) : m_picture.size() / m_picture.devicePixelRatio());
    setAccessibleName(text);
}

void SplashWindow::runModal(int milliseconds)
{
    show();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    connect(this, &SplashWindow::dismissed, &loop, &QEventLoop::quit);
    loop.exec();
    close();
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    if (m_picture.isNull())
        g.fillRect(rect(), QColor(0x1d, 0x3a, 0x5c));
    else
        g.drawPixmap(0, 0, m_picture);
    g.setFont(uiFont(9.5));
    g.setPen(m_colour);
    g.drawText(rect().adjusted(30, 0, -20, -22), Qt::AlignLeft | Qt::AlignBottom, m_text);
}

void SplashWindow::mousePressEvent(QMouseEvent*)
{
    emit dismissed();
}

} // namespace vz::app

#pragma once

#include <QWidget>

namespace vz::app {

class SkinSet;

// The splash window: a topmost borderless window sized to the skin's splash picture,
// with the start-up text; it closes after 2000 ms or at a mouse click.
class SplashWindow : public QWidget {
    Q_OBJECT
public:
    SplashWindow(const SkinSet& skin, const QString& text, QWidget* parent = nullptr);
    // Shows the window and waits (with its own event loop) until it closes.
    void runModal(int milliseconds = 2000);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

signals:
    void dismissed();

private:
    QPixmap m_picture;
    QColor m_colour;
    QString m_text;
};

} // namespace vz::app

#pragma once

#include <QAbstractButton>

namespace vz::app {

// A link text: bold, in the skin's grey colour, underlined while the mouse is over it
// or it has the keyboard focus, with the hand cursor and an optional icon left of it.
// It is a button for the keyboard (Tab, Space, Enter) and for screen readers.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
    void setColour(const QColor& colour) { m_colour = colour, update(); }
    void setLinkIcon(const QPixmap& icon);
    void setPixelSize(int pixels);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QColor m_colour = QColor(0x2e, 0x5f, 0x93);
    QPixmap m_linkIcon;
    bool m_hover = false;
};

} // namespace vz::app

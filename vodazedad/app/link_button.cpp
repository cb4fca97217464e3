/*
 * A painted link button. The size hint comes from the font's metrics, plus room for the icon when
 * one is set. paintEvent draws the icon on the left and the text after it, underlined while
 * hovered or focused. The enter and leave events switch the hover flag, and the key handler adds
 * Enter.
 */
#include "vodazedad/app/link_button.h"

#include "vodazedad/app/skin_palette.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace vz::app {

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QFont f = uiFont(8.5, QFont::Bold);
    // The pixel size replaces the size given to uiFont, so the text is 11 pixels high.
    f.setPixelSize(11);
    setFont(f);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void LinkButton::setLinkIcon(const QPixmap& icon)
{
    m_linkIcon = icon;
    updateGeometry();
    update();
}

void LinkButton::setPixelSize(int pixels)
{
    QFont f = font();
    f.setPixelSize(pixels);
    setFont(f);
    updateGeometry();
}

QSize LinkButton::sizeHint() const
{
    QFontMetrics m(font());
    // 22 is the 16-pixel icon plus a 6-pixel gap. Text 60 pixels wide with an icon asks for 22 +
    // 60 + 6 = 88.
    int iconPart = m_linkIcon.isNull() ? 0 : 22;
    return QSize(iconPart + m.horizontalAdvance(text()) + 6, std::max(m.height() + 4, m_linkIcon.isNull() ? 0 : 20));
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    int x = 0;
    if (!m_linkIcon.isNull()) {
        // The icon is centred vertically; the text starts at 22.
        g.drawPixmap(QRect(0, (height() - 16) / 2, 16, 16), m_linkIcon);
        x = 22;
    }
    QFont f = font();
    f.setUnderline(m_hover || hasFocus());
    g.setFont(f);
    // Grey when disabled, whatever colour was set.
    g.setPen(isEnabled() ? m_colour : QColor(150, 150, 150));
    QRect textBox(x, 0, width() - x, height());
    g.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text());
}

void LinkButton::enterEvent(QEnterEvent* e)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void LinkButton::leaveEvent(QEvent* e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void LinkButton::keyPressEvent(QKeyEvent* e)
{
    // Links follow on Enter as well as on Space, as links in a browser do.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

} // namespace vz::app

/*
 * Paints a stored icon scaled to a fixed square straight onto the widget, so the icon picks the
 * pixmap its device needs.
 */
#include "service/agent/icon_view.h"

#include <QPainter>

namespace vz::agent {

IconView::IconView(QIcon icon, int size, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
{
    setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_icon.paint(&painter, rect());
}

} // namespace vz::agent

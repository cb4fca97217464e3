/*
 * Draws the tray's shield icons at run time instead of loading image files. trayIcon paints one
 * pixmap for each size in a fixed list through drawn. drawn takes its gradient colours from lookOf
 * and its outline from shield, then adds the white tick, cross or exclamation mark for the state.
 * All coordinates are fractions of the size, so every size shows the same shape.
 */
#include "service/agent/tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vz::agent {

namespace {

struct Look {
    QColor top;
    QColor bottom;
    QColor edge;
};

// GuardOff, and any value not listed, falls through to the grey look.
Look lookOf(service::TrayIcon which)
{
    switch (which) {
    case service::TrayIcon::GuardOn:
        return { QColor(76, 175, 80), QColor(27, 122, 48), QColor(18, 84, 33) };
    case service::TrayIcon::Alert:
        return { QColor(235, 77, 61), QColor(168, 20, 20), QColor(110, 10, 10) };
    case service::TrayIcon::GuardOff:
        break;
    }
    return { QColor(170, 174, 180), QColor(110, 116, 124), QColor(72, 76, 82) };
}

// Four cubic curves from the top centre: out to the right shoulder at 12% of the height, down to
// the bottom point, up to the left shoulder and back. The outline is therefore symmetric about the
// vertical centre line.
QPainterPath shield(const QRectF& r)
{
    QPainterPath path;
    const qreal w = r.width();
    const qreal h = r.height();
    path.moveTo(r.left() + w * 0.5, r.top());
    path.cubicTo(r.left() + w * 0.70, r.top() + h * 0.10, r.left() + w * 0.88, r.top() + h * 0.12, r.right(), r.top() + h * 0.12);
    path.cubicTo(r.right(), r.top() + h * 0.58, r.left() + w * 0.80, r.top() + h * 0.84, r.left() + w * 0.5, r.bottom());
    path.cubicTo(r.left() + w * 0.20, r.top() + h * 0.84, r.left(), r.top() + h * 0.58, r.left(), r.top() + h * 0.12);
    path.cubicTo(r.left() + w * 0.12, r.top() + h * 0.12, r.left() + w * 0.30, r.top() + h * 0.10, r.left() + w * 0.5, r.top());
    path.closeSubpath();
    return path;
}

QPixmap drawn(service::TrayIcon which, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = lookOf(which);
    // The outline pen scales with the size but never drops below one pixel: 16 px gives 1 and 128
    // px gives 8.
    const qreal pen = std::max(1.0, size / 16.0);
    // The shield is inset by the pen width so the stroke stays inside the pixmap; at 32 px the pen
    // is 2, and the body spans x 2 to 30 and y 1.5 to 30.5.
    const QRectF body(pen, pen * 0.75, size - 2 * pen, size - 1.5 * pen);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    p.setPen(QPen(look.edge, pen));
    p.setBrush(fill);
    p.drawPath(shield(body));

    // Marks are at least 1.5 px wide; 16 px gives about 1.78.
    QPen mark(Qt::white, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    const qreal s = size;
    switch (which) {
    case service::TrayIcon::GuardOn: {
        QPainterPath tick;
        tick.moveTo(s * 0.30, s * 0.50);
        tick.lineTo(s * 0.45, s * 0.65);
        tick.lineTo(s * 0.71, s * 0.36);
        p.drawPath(tick);
        break;
    }
    case service::TrayIcon::GuardOff:
        p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
    case service::TrayIcon::Alert:
        p.drawLine(QPointF(s * 0.5, s * 0.25), QPointF(s * 0.5, s * 0.56));
        p.setBrush(Qt::white);
        // The dot is filled, not stroked, so the pen is dropped before drawing it.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(s * 0.5, s * 0.72), s * 0.065, s * 0.065);
        break;
    }
    return pixmap;
}

} // namespace

QIcon trayIcon(service::TrayIcon which)
{
    QIcon icon;
    // Each listed size gets its own drawn pixmap, so a panel asking for one of these sizes is not
    // given a scaled image.
    for (int size : { 16, 22, 24, 32, 48, 64, 128 })
        icon.addPixmap(drawn(which, size));
    return icon;
}

} // namespace vz::agent

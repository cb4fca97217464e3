/*
 * Gives item lists, and the whole application, a look drawn from the palette. giveListItsLook sets
 * the row delegate, the eliding and the icon size of one list. SkinStyle wraps Fusion and paints
 * item-view frames, radio indicators and check boxes from palette colours, so they show on light
 * and dark skins alike. It passes everything else to Fusion. useSkinStyle installs it at most
 * once.
 */
#include "vodazedad/app/list_look.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace vz::app {

namespace {

// Rows as high as their text and icon plus a few pixels: Qt's compact rows leave the
// check boxes of neighbouring rows touching.
class RoomyRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // For example, a base hint of 16 with a font 15 pixels high gives a row of 24.
        s.setHeight(std::max(s.height(), option.fontMetrics.height()) + 8);
        return s;
    }
};

// A per-channel blend taking aShare of a and the rest of b; alpha is not carried over. Black mixed
// into white at 0.3 gives 70 per cent white.
QColor mixed(const QColor& a, const QColor& b, qreal aShare)
{
    return QColor::fromRgbF(float(a.redF() * aShare + b.redF() * (1 - aShare)),
        float(a.greenF() * aShare + b.greenF() * (1 - aShare)), float(a.blueF() * aShare + b.blueF() * (1 - aShare)));
}

} // namespace

void giveListItsLook(QTreeWidget* list)
{
    // The delegate is a child of the list and goes with it.
    list->setItemDelegate(new RoomyRows(list));
    // Long texts such as paths keep both their start and their end.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setIconSize(QSize(16, 16));
    list->header()->setTextElideMode(Qt::ElideRight);
    list->header()->setHighlightSections(false);
}

// Fusion underneath gives the same base look on every platform.
SkinStyle::SkinStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void SkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element == PE_Frame && qobject_cast<const QAbstractItemView*>(widget) != nullptr) {
        // A list's frame a third of the way from the window to the text: Fusion's own
        // is darker than the window, which a dark skin's window swallows.
        const QPalette& pal = option->palette;
        painter->save();
        painter->setPen(mixed(pal.color(QPalette::Text), pal.color(QPalette::Window), 0.3));
        painter->setBrush(Qt::NoBrush);
        // Insetting by half a pixel puts the one-pixel line on whole pixels rather than between
        // two.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    if (element == PE_IndicatorRadioButton) {
        // The same for a choice: a ring that shows on either ground, the accent when on.
        const QPalette& pal = option->palette;
        const bool enabled = option->state & State_Enabled;
        const bool on = option->state & State_On;
        const QColor base = pal.color(QPalette::Base);
        const QColor accent = pal.color(QPalette::Highlight);
        // A square from the smaller side less one, centred in the rect. A 16 x 13 rect gives side
        // 12 and a ring 11 across at x + 2.5, y + 1.
        const int side = std::min(option->rect.width(), option->rect.height()) - 1;
        const QRectF ring(option->rect.x() + (option->rect.width() - side) / 2.0 + 0.5,
            option->rect.y() + (option->rect.height() - side) / 2.0 + 0.5, side - 1, side - 1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool filled = on && enabled;
        painter->setPen(QPen(filled ? accent.darker(115) : mixed(pal.color(QPalette::Text), base, enabled ? 0.55 : 0.3), 1));
        // A dark base (lightness under 128) is lightened so the inside of the ring differs from
        // the list.
        painter->setBrush(filled ? accent : (base.lightness() < 128 ? base.lighter(135) : base));
        painter->drawEllipse(ring);
        // A disabled but selected choice keeps its dot, in the text colour on an unfilled ring.
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(filled ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            const qreal dot = ring.width() * 0.38;
            painter->drawEllipse(ring.center(), dot / 2, dot / 2);
        }
        painter->restore();
        return;
    }
    // Every element other than the two check indicators goes to Fusion unchanged.
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette& pal = option->palette;
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    // The partly checked state of a tristate box.
    const bool partly = option->state & State_NoChange;
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    const QColor accent = pal.color(QPalette::Highlight);
    // A frame half way between the list's text and its background stands out on a
    // light list and on a dark one.
    const QColor frame = mixed(text, base, enabled ? 0.55 : 0.3);
    const int side = std::min(option->rect.width(), option->rect.height()) - 1;
    const QRectF box(option->rect.x() + (option->rect.width() - side) / 2.0 + 0.5,
        option->rect.y() + (option->rect.height() - side) / 2.0 + 0.5, side - 1, side - 1);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A disabled box is never filled, even when checked.
    const bool filled = (on || partly) && enabled;
    painter->setPen(QPen(filled ? accent.darker(115) : frame, 1));
    painter->setBrush(filled ? accent : (base.lightness() < 128 ? base.lighter(135) : base));
    painter->drawRoundedRect(box, 2, 2);
    const QColor mark = filled ? pal.color(QPalette::HighlightedText) : text;
    if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        // The tick's width grows with the box and is never under 1.5; a side of 16 gives 2.
        painter->setPen(QPen(mark, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else if (partly) {
        // Partly checked draws a bar 2 pixels high across the middle half of the box.
        painter->fillRect(QRectF(box.left() + box.width() * 0.25, box.center().y() - 1, box.width() * 0.5, 2), mark);
    }
    painter->restore();
}

void useSkinStyle()
{
    // An installed SkinStyle is kept, so repeated calls never replace it.
    if (dynamic_cast<SkinStyle*>(QApplication::style()) == nullptr)
        QApplication::setStyle(new SkinStyle);
}

} // namespace vz::app

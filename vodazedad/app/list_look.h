#pragma once

#include <QProxyStyle>

class QTreeWidget;

namespace vz::app {

// How the program's lists look in every skin: rows with room between them (check boxes
// that do not touch), long texts shortened in the middle so that a path keeps its
// file name, the whole text as a tooltip.
void giveListItsLook(QTreeWidget* list);

// The skins' look of Qt's own check boxes: a box that shows on light and dark lists
// alike, filled with the skin's accent when ticked. Installed once on the application.
class SkinStyle : public QProxyStyle {
public:
    SkinStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
};

// Makes SkinStyle the application's style, unless it already is.
void useSkinStyle();

} // namespace vz::app

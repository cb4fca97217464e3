#pragma once

#include <QProxyStyle>

class QTreeWidget;

namespace vz::app {

// How the program's lists look in every skin: rows with room between them (check boxes
// that do not touch), long texts shortened in the middle so that a path keeps its
// file name, the whole text as a tooltip.
void giveListItsLook(QTreeWidget* list);

// The skins' look of Qt's own check boxes and radio buttons: a box or ring that shows
// on light and dark grounds alike, filled with the skin's accent when on; and list
// frames a dark window cannot swallow. Installed once on the application.
class SkinStyle : public QProxyStyle {
public:
    SkinStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
};

// Makes SkinStyle the application's style, unless it already is.
void useSkinStyle();

} // namespace vz::app

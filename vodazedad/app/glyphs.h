#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace vz::app {

struct GlyphColours {
    QColor main;  // the body of a glyph
    QColor dark;  // its outline and details
    QColor light; // marks drawn on the body
};

// Draws the named picture of the icon set ("guard", "harddisk", "nav_redo_green", ...)
// into the box; an unknown name draws a plain rounded square.
void drawGlyph(QPainter& g, const QString& name, const QRectF& box, const GlyphColours& c);

} // namespace vz::app

/*
 * Draws a fixed set of named icons with QPainter paths in grid units. drawGlyph maps the caller's
 * box onto a 32 x 32 grid, turns on antialiasing and wraps the painter and the colours in a Pen.
 * It then picks one branch by name and restores the painter. The helpers either build a path
 * (shield, tick, arrows) or draw a whole picture (padlock, monitor, disk and so on). Pen's three
 * methods set their own round-capped pen before each draw, so pictures can be layered one after
 * another without any reset between them. A name that matches no branch falls through to a plain
 * rounded square.
 */
#include "vodazedad/app/glyphs.h"

#include <QPainterPath>
#include <QtMath>

namespace vz::app {

namespace {

// Every glyph is drawn on a 32 x 32 grid scaled into the box.
struct Pen {
    // The caller's painter. Every helper changes its pen and brush in place, so each drawing step
    // sets whatever it needs first.
    QPainter& g;
    const GlyphColours& c;

    // Fills the path and outlines it in the glyph's dark colour, 1.6 grid units wide. The outline
    // scales with the box: in a 16-pixel box it comes out 0.8 pixels wide.
    void body(const QPainterPath& p, QColor fill) const
    {
        g.setPen(QPen(c.dark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(fill);
        g.drawPath(p);
    }
    // A straight round-capped line. The brush is left alone because a line has nothing to fill.
    void line(QPointF a, QPointF b, QColor col, qreal w = 2.4) const
    {
        g.setPen(QPen(col, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.drawLine(a, b);
    }
    // Clears the brush first. QPainter fills an open path as if it were closed, so without this a
    // tick would come out as a filled triangle.
    void stroke(const QPainterPath& p, QColor col, qreal w = 2.4) const
    {
        g.setPen(QPen(col, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(Qt::NoBrush);
        g.drawPath(p);
    }
};

// The same radius on both axes, in grid units.
QPainterPath rounded(QRectF r, qreal radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QPainterPath ellipse(QRectF r)
{
    QPainterPath p;
    p.addEllipse(r);
    return p;
}

// Symmetric about x = 16, with the top point at (16, 2.5), the shoulders at (3.5, 6) and (28.5, 6)
// and the lower point at (16, 29.5), joined by four cubic curves.
QPainterPath shield()
{
    QPainterPath p;
    p.moveTo(16, 2.5);
    p.cubicTo(20.5, 5, 25, 6, 28.5, 6);
    p.cubicTo(28.5, 17, 24, 25.5, 16, 29.5);
    p.cubicTo(8, 25.5, 3.5, 17, 3.5, 6);
    p.cubicTo(7, 6, 11.5, 5, 16, 2.5);
    p.closeSubpath();
    return p;
}

// The check mark is scaled about `at`. At s = 1 around (16, 16) it runs from (11, 16) down to the
// elbow (14.5, 19.5) and up to (21.5, 12).
QPainterPath tick(QPointF at, qreal s)
{
    QPainterPath p;
    p.moveTo(at + QPointF(-5, 0) * s);
    p.lineTo(at + QPointF(-1.5, 3.5) * s);
    p.lineTo(at + QPointF(5.5, -4) * s);
    return p;
}

// The shaft and the head are separate open subpaths, meant for stroke(). For (16, 3.5, 19, 6.5),
// both arms of the head run from y 12.5, at x 9.5 and x 22.5, to the tip (16, 19).
QPainterPath arrowDown(qreal cx, qreal top, qreal bottom, qreal halfHead)
{
    QPainterPath p;
    p.moveTo(cx, top);
    p.lineTo(cx, bottom);
    p.moveTo(cx - halfHead, bottom - halfHead);
    p.lineTo(cx, bottom);
    p.lineTo(cx + halfHead, bottom - halfHead);
    return p;
}

// Angles are in degrees, counted from three o'clock with positive values counterclockwise, as
// QPainterPath arcs take them; a negative span runs clockwise.
QPainterPath circularArrow(QPointF centre, qreal r, qreal fromDeg, qreal spanDeg)
{
    QPainterPath p;
    QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    p.arcMoveTo(box, fromDeg);
    p.arcTo(box, fromDeg, spanDeg);
    // The head at the arc's end, along its direction.
    qreal end = qDegreesToRadians(fromDeg + spanDeg);
    // The sine is negated because screen y grows downward. With centre (16, 17), r 10, from 200
    // and span -250, the end is at -50 degrees and the tip at about (22.4, 24.7).
    QPointF tip(centre.x() + r * qCos(end), centre.y() - r * qSin(end));
    // The tangent points 90 degrees ahead of the end angle for a counterclockwise arc and 90
    // degrees behind it for a clockwise one. This makes the head follow the direction of travel.
    qreal dir = spanDeg > 0 ? end + M_PI / 2 : end - M_PI / 2;
    QPointF along(qCos(dir), -qSin(dir));
    QPointF normal(-along.y(), along.x());
    // Each arm reaches 5 units back along the arc and 4 units to the side of it.
    p.moveTo(tip - along * 5 + normal * 4);
    p.lineTo(tip);
    p.lineTo(tip - along * 5 - normal * 4);
    return p;
}

// A 14-unit disc with a white ring, centred on `centre`, holding a white mark chosen by its word;
// a word that matches nothing leaves the disc plain. At (24, 24) it covers the lower right corner
// from 17 to 31.
void badge(const Pen& pen, QPointF centre, QColor fill, const QString& mark)
{
    QRectF r(centre.x() - 7, centre.y() - 7, 14, 14);
    // The ring is white rather than the dark outline that body() would draw.
    pen.g.setPen(QPen(Qt::white, 1.6));
    pen.g.setBrush(fill);
    pen.g.drawEllipse(r);
    if (mark == "tick") {
        pen.stroke(tick(centre, 0.72), Qt::white, 2.2);
    } else if (mark == "plus") {
        pen.line(centre + QPointF(-3.5, 0), centre + QPointF(3.5, 0), Qt::white, 2.2);
        pen.line(centre + QPointF(0, -3.5), centre + QPointF(0, 3.5), Qt::white, 2.2);
    } else if (mark == "cross") {
        pen.line(centre + QPointF(-3, -3), centre + QPointF(3, 3), Qt::white, 2.2);
        pen.line(centre + QPointF(-3, 3), centre + QPointF(3, -3), Qt::white, 2.2);
    } else if (mark == "stop") {
        // The stop square has no outline.
        pen.g.setPen(Qt::NoPen);
        pen.g.setBrush(Qt::white);
        pen.g.drawRect(QRectF(centre.x() - 3, centre.y() - 3, 6, 6));
    } else if (mark == "clock") {
        // Two hands: one 4 units straight up and a shorter one to the right and slightly down.
        pen.line(centre, centre + QPointF(0, -4), Qt::white, 1.8);
        pen.line(centre, centre + QPointF(3, 1), Qt::white, 1.8);
    }
}

void clockFace(const Pen& pen, QRectF r)
{
    pen.body(ellipse(r), pen.c.light);
    QPointF c = r.center();
    pen.g.setPen(QPen(pen.c.main, 3));
    pen.g.setBrush(Qt::NoBrush);
    pen.g.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
    pen.line(c, c + QPointF(0, -r.height() * 0.3), pen.c.dark, 2.2);
    pen.line(c, c + QPointF(r.width() * 0.24, r.height() * 0.08), pen.c.dark, 2.2);
}

// The shackle is stroked first so that the body, drawn after it, covers its feet.
void padlock(const Pen& pen)
{
    QPainterPath shackle;
    shackle.moveTo(9, 15);
    shackle.lineTo(9, 10);
    // The arc's circle is centred at (16, 10) with radius 7, so it starts exactly at (9, 10),
    // where the line ended. It sweeps clockwise over the top to (23, 10).
    shackle.arcTo(QRectF(9, 3, 14, 14), 180, -180);
    shackle.lineTo(23, 15);
    pen.stroke(shackle, pen.c.dark, 3.2);
    pen.body(rounded(QRectF(5, 14, 22, 15), 3), pen.c.main);
    pen.g.setPen(Qt::NoPen);
    pen.g.setBrush(pen.c.light);
    // The keyhole: a round hole above a narrow slot.
    pen.g.drawEllipse(QRectF(14, 18.5, 4, 4));
    pen.g.drawRect(QRectF(15.2, 21, 1.6, 4));
}

void monitor(const Pen& pen)
{
    pen.body(rounded(QRectF(3, 5, 26, 18), 2.5), pen.c.dark);
    // The screen is lighter at the top and shades into the main colour below.
    QLinearGradient screen(0, 7, 0, 21);
    screen.setColorAt(0, pen.c.main.lighter(140));
    screen.setColorAt(1, pen.c.main);
    pen.g.setPen(Qt::NoPen);
    pen.g.setBrush(screen);
    pen.g.drawRoundedRect(QRectF(5.5, 7.5, 21, 13), 1, 1);
    pen.g.setBrush(pen.c.dark);
    pen.g.drawRect(QRectF(13.5, 23, 5, 4));
    pen.g.drawRoundedRect(QRectF(9, 26.5, 14, 2.5), 1, 1);
}

// A square body with a light strip at the top holding a dark slot, and a light panel at the
// bottom.
void disk(const Pen& pen, QColor fill)
{
    pen.body(rounded(QRectF(4, 4, 24, 24), 3), fill);
    pen.g.setPen(Qt::NoPen);
    pen.g.setBrush(pen.c.light);
    pen.g.drawRoundedRect(QRectF(8, 4.8, 16, 9), 1, 1);
    pen.g.setBrush(pen.c.dark);
    pen.g.drawRect(QRectF(18, 6.5, 3, 5.5));
    pen.g.setBrush(pen.c.light);
    pen.g.drawRoundedRect(QRectF(8, 18, 16, 8), 1, 1);
}

void harddisk(const Pen& pen)
{
    pen.body(rounded(QRectF(3, 9, 26, 15), 3), pen.c.main);
    pen.g.setPen(Qt::NoPen);
    pen.g.setBrush(pen.c.dark);
    pen.g.drawRoundedRect(QRectF(3.8, 18.5, 24.4, 4.8), 2, 2);
    // A fixed green lamp, the same on every skin.
    pen.g.setBrush(QColor(0x5c, 0xd6, 0x7a));
    pen.g.drawEllipse(QRectF(23, 19.6, 2.8, 2.8));
    pen.line({ 7, 14 }, { 19, 14 }, pen.c.light, 1.6);
}

void cd(const Pen& pen)
{
    // The highlight's centre sits up and to the left of the disc's centre (16, 16), so the shine
    // falls there.
    QRadialGradient shine(QPointF(13, 12), 16);
    shine.setColorAt(0, pen.c.light);
    shine.setColorAt(1, pen.c.main.lighter(160));
    pen.g.setPen(QPen(pen.c.dark, 1.6));
    pen.g.setBrush(shine);
    pen.g.drawEllipse(QRectF(3, 3, 26, 26));
    pen.g.setPen(QPen(pen.c.main, 1.2));
    pen.g.setBrush(Qt::NoBrush);
    pen.g.drawEllipse(QRectF(8, 8, 16, 16));
    pen.g.setPen(QPen(pen.c.dark, 1.4));
    pen.g.setBrush(pen.c.light);
    pen.g.drawEllipse(QRectF(12.5, 12.5, 7, 7));
}

// The back, with its tab, is drawn first and the slanted front overlaps it. The front is a fixed
// yellow whatever the colours passed in.
void folder(const Pen& pen)
{
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(12, 8);
    back.lineTo(14.5, 10.5);
    back.lineTo(29, 10.5);
    back.lineTo(29, 27);
    back.lineTo(3, 27);
    back.closeSubpath();
    pen.body(back, pen.c.main.darker(110));
    QPainterPath front;
    front.moveTo(3, 27);
    front.lineTo(6, 14.5);
    front.lineTo(30.5, 14.5);
    front.lineTo(28, 27);
    front.closeSubpath();
    pen.body(front, QColor(0xf3, 0xc2, 0x4c));
}

// The lens is white at alpha 190, so what lies under it still shows faintly. The handle starts on
// the rim at 45 degrees (0.72 r) and reaches 1.7 r. For (19, 19) and r 5.2 it runs from about
// (22.7, 22.7) to (27.8, 27.8).
void magnifier(const Pen& pen, QPointF c, qreal r)
{
    pen.g.setPen(QPen(pen.c.dark, 2.4));
    pen.g.setBrush(QColor(255, 255, 255, 190));
    pen.g.drawEllipse(c, r, r);
    pen.line(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.7, r * 1.7), pen.c.dark, 3.4);
}

void chip(const Pen& pen)
{
    // Four pins on each side, at 9.5, 13.8, 18.1 and 22.4. They are drawn before the body, which
    // covers their inner half unit.
    for (int i = 0; i < 4; ++i) {
        qreal o = 9.5 + i * 4.3;
        pen.line({ o, 3 }, { o, 7 }, pen.c.dark, 1.6);
        pen.line({ o, 25 }, { o, 29 }, pen.c.dark, 1.6);
        pen.line({ 3, o }, { 7, o }, pen.c.dark, 1.6);
        pen.line({ 25, o }, { 29, o }, pen.c.dark, 1.6);
    }
    pen.body(rounded(QRectF(6.5, 6.5, 19, 19), 2.5), pen.c.main);
    pen.g.setPen(Qt::NoPen);
    pen.g.setBrush(pen.c.light);
    pen.g.drawRoundedRect(QRectF(11.5, 11.5, 9, 9), 1.5, 1.5);
}

// An isometric cube whose three visible faces meet at `o`; s is half its width. The top face is
// lightened by 135 and the right face darkened by 125. For `o` (11, 21) and s 7 it spans x 4 to 18
// and y 14 to 28.
void cube(const Pen& pen, QPointF o, qreal s, QColor fill)
{
    QPainterPath top, left, right;
    top.moveTo(o + QPointF(0, -s));
    top.lineTo(o + QPointF(s, -s / 2));
    top.lineTo(o);
    top.lineTo(o + QPointF(-s, -s / 2));
    top.closeSubpath();
    left.moveTo(o + QPointF(-s, -s / 2));
    left.lineTo(o);
    left.lineTo(o + QPointF(0, s));
    left.lineTo(o + QPointF(-s, s / 2));
    left.closeSubpath();
    right.moveTo(o + QPointF(s, -s / 2));
    right.lineTo(o);
    right.lineTo(o + QPointF(0, s));
    right.lineTo(o + QPointF(s, s / 2));
    right.closeSubpath();
    pen.body(top, fill.lighter(135));
    pen.body(left, fill);
    pen.body(right, fill.darker(125));
}

void gear(const Pen& pen, QPointF c, qreal r)
{
    QPainterPath p;
    const int teeth = 8;
    // Sixteen segments of pi / 8 each. Even segments lie at the full radius and form teeth; odd
    // ones lie at 0.78 r and form the gaps. Each segment is trimmed by 0.08 radians at both ends
    // so the flanks slant.
    for (int i = 0; i < teeth * 2; ++i) {
        qreal a0 = (i * M_PI) / teeth;
        qreal a1 = ((i + 1) * M_PI) / teeth;
        qreal rr = i % 2 == 0 ? r : r * 0.78;
        QPointF p0 = c + QPointF(qCos(a0 + 0.08), qSin(a0 + 0.08)) * rr;
        QPointF p1 = c + QPointF(qCos(a1 - 0.08), qSin(a1 - 0.08)) * rr;
        if (i == 0)
            p.moveTo(p0);
        else
            p.lineTo(p0);
        p.lineTo(p1);
    }
    p.closeSubpath();
    // The hole is a second subpath, and the odd-even fill leaves it empty. For r 13, the teeth
    // reach 13, the gaps 10.14 and the hole 4.42.
    p.addEllipse(c, r * 0.34, r * 0.34);
    p.setFillRule(Qt::OddEvenFill);
    pen.body(p, pen.c.main);
}

// A page with its top right corner cut off, then the fold drawn over that corner.
void document(const Pen& pen)
{
    QPainterPath p;
    p.moveTo(7, 3);
    p.lineTo(20, 3);
    p.lineTo(26, 9);
    p.lineTo(26, 29);
    p.lineTo(7, 29);
    p.closeSubpath();
    pen.body(p, pen.c.light);
    QPainterPath fold;
    fold.moveTo(20, 3);
    fold.lineTo(20, 9);
    fold.lineTo(26, 9);
    pen.stroke(fold, pen.c.dark, 1.4);
}

// A disc in the given colour with an outline darkened by 140, holding either a clockwise circular
// arrow or a straight arrow pointing right, both in white.
void navArrow(const Pen& pen, QColor fill, bool redo)
{
    pen.g.setPen(QPen(fill.darker(140), 1.4));
    pen.g.setBrush(fill);
    pen.g.drawEllipse(QRectF(3, 3, 26, 26));
    if (redo) {
        pen.stroke(circularArrow({ 16, 16.5 }, 7, 200, -250), Qt::white, 2.8);
    } else {
        QPainterPath a;
        a.moveTo(10, 16);
        a.lineTo(21, 16);
        a.moveTo(16, 10.5);
        a.lineTo(21.5, 16);
        a.lineTo(16, 21.5);
        pen.stroke(a, Qt::white, 3);
    }
}

} // namespace

void drawGlyph(QPainter& g, const QString& name, const QRectF& box, const GlyphColours& c)
{
    // Everything below changes the caller's painter; the restore at the end undoes the
    // translation, the scale, the pen and the brush.
    g.save();
    g.translate(box.topLeft());
    // Each axis is scaled on its own, so a box that is not square stretches the glyph. A 16 x 16
    // box at (4, 4) scales by 0.5 and puts grid point (16, 16) at (12, 12).
    g.scale(box.width() / 32.0, box.height() / 32.0);
    g.setRenderHint(QPainter::Antialiasing);
    Pen pen { g, c };
    // Fixed colours for states, the same whatever colours are passed in.
    const QColor green(0x2f, 0xa8, 0x5a), red(0xd9, 0x48, 0x3b), amber(0xf0, 0xa8, 0x2a);

    if (name == "guard") {
        // The shield shades from the main colour lightened by 125 at the top to the plain main
        // colour at the bottom.
        QLinearGradient fill(0, 2, 0, 30);
        fill.setColorAt(0, c.main.lighter(125));
        fill.setColorAt(1, c.main);
        g.setPen(QPen(c.dark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(fill);
        g.drawPath(shield());
        pen.stroke(tick({ 16, 16 }, 1.0), c.light, 3.2);
    } else if (name == "guard_alert") {
        // The guard's shield in the colour of a state that is not protected, with "!".
        g.setPen(QPen(c.dark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(c.main);
        g.drawPath(shield());
        // The stem of the "!", with its dot below it.
        pen.line({ 16, 9.5 }, { 16, 18 }, c.light, 3.4);
        g.setPen(Qt::NoPen);
        g.setBrush(c.light);
        g.drawEllipse(QRectF(14.2, 21, 3.6, 3.6));
    } else if (name == "downloadBIG" || name == "download") {
        pen.body(rounded(QRectF(4, 21, 24, 7), 2), c.main);
        pen.stroke(arrowDown(16, 3.5, 19, 6.5), c.dark, 3.4);
    } else if (name == "help") {
        pen.body(ellipse(QRectF(3, 3, 26, 26)), c.main);
        // The question mark's hook is two cubic curves, with its dot below.
        QPainterPath q;
        q.moveTo(11.5, 12.5);
        q.cubicTo(11.5, 7, 20.5, 7, 20.5, 12.5);
        q.cubicTo(20.5, 16, 16, 16, 16, 19.5);
        pen.stroke(q, c.light, 3);
        g.setPen(Qt::NoPen);
        g.setBrush(c.light);
        g.drawEllipse(QRectF(14.2, 22, 3.6, 3.6));
    } else if (name == "redo") {
        // The same clockwise arrow as the round navigation glyphs, larger and without a disc.
        pen.stroke(circularArrow({ 16, 17 }, 10, 200, -250), c.main, 4);
    } else if (name == "export1") {
        document(pen);
        QPainterPath a;
        a.moveTo(12, 20);
        a.lineTo(29, 20);
        a.moveTo(24, 15);
        a.lineTo(29, 20);
        a.lineTo(24, 25);
        pen.stroke(a, c.main, 3);
    } else if (name == "add2") {
        // A fixed green disc with a white plus; the colours passed in are not used.
        g.setPen(QPen(green.darker(130), 1.2));
        g.setBrush(green);
        g.drawEllipse(QRectF(3, 3, 26, 26));
        pen.line({ 9.5, 16 }, { 22.5, 16 }, Qt::white, 3.4);
        pen.line({ 16, 9.5 }, { 16, 22.5 }, Qt::white, 3.4);
    } else if (name == "delete2" || name == "delete") {
        // A fixed red disc with a white cross.
        g.setPen(QPen(red.darker(130), 1.2));
        g.setBrush(red);
        g.drawEllipse(QRectF(3, 3, 26, 26));
        pen.line({ 11, 11 }, { 21, 21 }, Qt::white, 3.4);
        pen.line({ 11, 21 }, { 21, 11 }, Qt::white, 3.4);
    } else if (name == "cut") {
        // The blades cross above the handles, and the two rings, drawn last, lie over the blades'
        // ends.
        pen.line({ 10, 4 }, { 20.5, 21 }, c.dark, 2.6);
        pen.line({ 22, 4 }, { 11.5, 21 }, c.dark, 2.6);
        g.setPen(QPen(c.main, 2.8));
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QRectF(5, 20, 8, 8));
        g.drawEllipse(QRectF(19, 20, 8, 8));
    } else if (name == "text_code_add") {
        document(pen);
        // Two angle brackets on the page, then a green plus badge in the corner.
        QPainterPath b;
        b.moveTo(13, 12);
        b.lineTo(10, 16);
        b.lineTo(13, 20);
        b.moveTo(19, 12);
        b.lineTo(22, 16);
        b.lineTo(19, 20);
        pen.stroke(b, c.main, 2.2);
        badge(pen, { 24, 24 }, green, "plus");
    } else if (name == "check") {
        // At scale 1.6 the tick runs from (8, 16) through (13.6, 21.6) to (24.8, 9.6).
        pen.stroke(tick({ 16, 16 }, 1.6), green, 4.4);
    } else if (name == "cd") {
        cd(pen);
    } else if (name == "workplace2" || name == "workplace" || name == "window_view") {
        monitor(pen);
        // window_view adds a small light window on the screen with a dark strip along its top.
        if (name == "window_view") {
            g.setPen(Qt::NoPen);
            g.setBrush(c.light);
            g.drawRect(QRectF(8, 10, 11, 7));
            g.setBrush(c.dark);
            g.drawRect(QRectF(8, 10, 11, 1.8));
        }
    } else if (name == "folder_view") {
        folder(pen);
        magnifier(pen, { 19, 19 }, 5.2);
    } else if (name == "disk_blue") {
        disk(pen, c.main);
    } else if (name == "cpu_view") {
        chip(pen);
    } else if (name == "components") {
        // The order matters: the upper cube is drawn last and overlaps the top faces of the two
        // lower ones.
        cube(pen, { 11, 21 }, 7, c.main);
        cube(pen, { 22, 21 }, 7, QColor(0xf0, 0xa8, 0x2a));
        cube(pen, { 16.5, 12 }, 7, green);
    } else if (name == "harddisk") {
        harddisk(pen);
    } else if (name == "home") {
        // The roof is an open line stroked over the house's filled body, and the door comes last.
        QPainterPath roof;
        roof.moveTo(3, 16);
        roof.lineTo(16, 4);
        roof.lineTo(29, 16);
        QPainterPath house;
        house.moveTo(7, 14);
        house.lineTo(16, 6);
        house.lineTo(25, 14);
        house.lineTo(25, 28);
        house.lineTo(7, 28);
        house.closeSubpath();
        pen.body(house, c.light);
        pen.stroke(roof, c.main, 3.4);
        pen.body(rounded(QRectF(13, 18, 6, 10), 1), c.main);
    } else if (name == "alarmclock" || name == "clock" || name == "clock_stop" || name == "date-time") {
        // The legs and bells are drawn before the face, which then covers their inner ends.
        if (name == "alarmclock") {
            pen.line({ 7, 27 }, { 9.5, 24 }, c.dark, 2.4);
            pen.line({ 25, 27 }, { 22.5, 24 }, c.dark, 2.4);
            pen.body(ellipse(QRectF(2.5, 3, 8, 8)), c.main);
            pen.body(ellipse(QRectF(21.5, 3, 8, 8)), c.main);
        }
        if (name == "date-time") {
            // A calendar page with a red header. A smaller clock face in the lower right corner
            // overlaps it.
            pen.body(rounded(QRectF(3, 5, 20, 20), 2.5), c.light);
            g.setPen(Qt::NoPen);
            g.setBrush(red);
            g.drawRoundedRect(QRectF(3.8, 5.8, 18.4, 5.5), 1.5, 1.5);
            // Two rows of three day squares.
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < 3; ++k) {
                    g.setBrush(c.dark);
                    g.drawRect(QRectF(6.5 + k * 5, 14 + r * 5, 3, 3));
                }
            clockFace(pen, QRectF(14, 14, 16, 16));
        } else {
            clockFace(pen, QRectF(4, 5, 24, 24));
        }
        // Only clock_stop gets a badge, and it is red.
        if (name == "clock_stop")
            badge(pen, { 24, 24 }, red, "stop");
    } else if (name == "jar_new") {
        pen.body(rounded(QRectF(9, 3, 14, 4.5), 1.5), c.dark);
        QPainterPath jar;
        jar.addRoundedRect(QRectF(5, 7, 22, 22), 6, 6);
        // The jar takes the main colour at alpha 110, so the ground shows through it. The spots
        // and the highlight are drawn over it afterwards.
        pen.body(jar, QColor(c.main.red(), c.main.green(), c.main.blue(), 110));
        g.setPen(Qt::NoPen);
        g.setBrush(red);
        g.drawEllipse(QRectF(10, 15, 7, 7));
        g.setBrush(amber);
        g.drawEllipse(QRectF(16, 18, 6, 6));
        g.setBrush(QColor(255, 255, 255, 120));
        g.drawRoundedRect(QRectF(8, 10, 3, 14), 1.5, 1.5);
    } else if (name == "edit") {
        // A slanted pencil as one outline filled amber. A dark line sets off its tip, and a line
        // in the main colour runs beneath it.
        QPainterPath p;
        p.moveTo(7, 25);
        p.lineTo(8.5, 19);
        p.lineTo(22, 5.5);
        p.lineTo(26.5, 10);
        p.lineTo(13, 23.5);
        p.closeSubpath();
        pen.body(p, amber);
        pen.line({ 8.5, 19 }, { 13, 23.5 }, c.dark, 1.6);
        pen.line({ 4, 28.5 }, { 26, 28.5 }, c.main, 2);
    } else if (name == "gear") {
        gear(pen, { 16, 16 }, 13);
    } else if (name == "line-chart") {
        // Two axes, then a rising line across them.
        pen.line({ 4, 4 }, { 4, 28 }, c.dark, 2);
        pen.line({ 4, 28 }, { 29, 28 }, c.dark, 2);
        QPainterPath p;
        p.moveTo(7, 23);
        p.lineTo(13, 15);
        p.lineTo(18, 19);
        p.lineTo(27, 7);
        pen.stroke(p, c.main, 3);
    } else if (name == "wrench") {
        QPainterPath p;
        p.moveTo(6, 26);
        p.lineTo(17, 15);
        // The handle is stroked twice, wide and dark and then narrower in the main colour, leaving
        // a dark edge of 1.1 units on each side.
        pen.stroke(p, c.dark, 5.2);
        pen.stroke(p, c.main, 3);
        QPainterPath head;
        head.addEllipse(QPointF(21, 11), 7.5, 7.5);
        QPainterPath cutout;
        cutout.addRect(QRectF(20, 2, 5, 9));
        // A rectangle cut from the round head makes the jaw's opening.
        head = head.subtracted(cutout);
        pen.body(head, c.main);
    } else if (name == "nav_redo_red") {
        navArrow(pen, red, true);
    } else if (name == "nav_redo_green") {
        navArrow(pen, green, true);
    } else if (name == "nav_right_yellow") {
        navArrow(pen, amber, false);
    } else if (name == "warning") {
        QPainterPath t;
        t.moveTo(16, 3);
        t.lineTo(30, 28);
        t.lineTo(2, 28);
        t.closeSubpath();
        // A fixed amber triangle with a dark brown "!".
        g.setPen(QPen(amber.darker(150), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(amber);
        g.drawPath(t);
        pen.line({ 16, 11 }, { 16, 19 }, QColor(0x33, 0x28, 0x10), 3.2);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x33, 0x28, 0x10));
        g.drawEllipse(QRectF(14.3, 21.5, 3.4, 3.4));
    } else if (name == "lock_time" || name == "lock_ok" || name == "lock_new") {
        padlock(pen);
        // Each lock gets its badge by name. lock_time gets clock hands on a dark badge.
        if (name == "lock_ok")
            badge(pen, { 24, 24 }, green, "tick");
        else if (name == "lock_new")
            badge(pen, { 24, 24 }, amber, "plus");
        else
            badge(pen, { 24, 24 }, c.dark, "clock");
    } else {
        // Any name not listed above draws this rounded square.
        pen.body(rounded(QRectF(4, 4, 24, 24), 5), c.main);
    }
    g.restore();
}

} // namespace vz::app

// vodazedad-skin-painter: draws the pictures and icons of the skins we ship into a
// skin folder, at 1x and (for the icons) 2x, so that every picture is our own.
//   vodazedad-skin-painter <Default|Graphite> <skin folder>
//   vodazedad-skin-painter --app-icon <file.png> <size>   the program's icon for desktops
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/glyphs.h"
#include "vodazedad/shell/skin.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

using namespace vz::app;

namespace {

// Makes a transparent canvas whose pixel size is the logical size times scale, and gives it that
// ratio so painters on it keep working in logical units: canvas(260, 64, 2.0) is 520 x 128 pixels
// yet is drawn on with the same coordinates as at 1x.
QImage canvas(int w, int h, qreal scale = 1.0)
{
    QImage img(int(w * scale), int(h * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(scale);
    return img;
}

bool save(const QImage& img, const QString& path, const char* format = "PNG")
{
    QImage out = img;
    // The written file holds the image's full pixels whatever its ratio; quality 92 is passed only
    // for JPG, and other formats get -1, the writer's default.
    out.setDevicePixelRatio(1.0);
    if (!out.save(path, format, format == QByteArray("JPG") ? 92 : -1)) {
        // The failure is reported here and returned, so the caller can go on with the other files.
        std::fprintf(stderr, "vodazedad-skin-painter: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The window background: the navigation column, the title band and the content area.
QImage background(const SkinPalette& p)
{
    QImage img = canvas(1800, 1400);
    QPainter g(&img);
    g.fillRect(img.rect(), p.content);
    // The band's gradient runs over the first 64 rows, the same height as TitleBandHeight; a
    // one-pixel line follows at row 64.
    QLinearGradient band(0, 0, 0, 64);
    band.setColorAt(0, p.bandTop);
    band.setColorAt(1, p.bandBottom);
    g.fillRect(QRect(0, 0, 1800, 64), band);
    g.fillRect(QRect(0, 64, 1800, 1), p.bandLine);
    QLinearGradient nav(0, 0, 0, 1400);
    nav.setColorAt(0, p.navTop);
    nav.setColorAt(1, p.navBottom);
    g.fillRect(QRect(0, 0, NavigationWidth, 1400), nav);
    // The column's edge is its last pixel column, x = 127 for a NavigationWidth of 128.
    g.fillRect(QRect(NavigationWidth - 1, 0, 1, 1400), p.navEdge);
    return img;
}

// The selected navigation entry's tile, 104 x 72.
QImage tab(const SkinPalette& p)
{
    QImage img = canvas(104, 72);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 72);
    fill.setColorAt(0, p.tabTop);
    fill.setColorAt(1, p.tabBottom);
    QPainterPath r;
    // The half-pixel offset puts the one-pixel outline on pixel centres, so it is not smeared over
    // two rows; the rect spans 2.5 to 101.5 across and 2.5 to 69.5 down, inside the 104 x 72 tile.
    r.addRoundedRect(QRectF(2.5, 2.5, 99, 67), 9, 9);
    g.fillPath(r, fill);
    g.setPen(QPen(p.tabEdge, 1));
    g.drawPath(r);
    // The accent bar runs from y 12 to 60, leaving 12 pixels above and below it on the 72-pixel
    // tile.
    g.fillRect(QRectF(2.5, 12, 3, 48), p.accent);
    return img;
}

QImage titleBar(int w, int h, QColor top, QColor bottom, QColor line)
{
    QImage img = canvas(w, h);
    QPainter g(&img);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    g.fillRect(QRectF(0, 0, w, h), fill);
    g.fillRect(QRect(0, h - 1, w, 1), line);
    // Drawn after the gradient, so the top row becomes a highlight 15% lighter than the top
    // colour, with the line colour on the bottom row.
    g.fillRect(QRect(0, 0, w, 1), top.lighter(115));
    return img;
}

void drawShield(QPainter& g, QRectF box, const SkinPalette& p)
{
    // The shield is the "guard" glyph in the skin's accent colours, with white as the third
    // colour.
    GlyphColours c { p.accent, p.accentDark, Qt::white };
    drawGlyph(g, "guard", box, c);
}

QImage logo(const SkinPalette& p, qreal scale)
{
    // At scale 2 the same logical coordinates below give sharp text instead of a scaled-up 1x
    // picture.
    QImage img = canvas(260, 64, scale);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);
    drawShield(g, QRectF(4, 6, 52, 52), p);
    QFont f = uiFont(22, QFont::Bold);
    g.setFont(f);
    g.setPen(p.logoText);
    g.drawText(QRectF(66, 4, 200, 34), Qt::AlignLeft | Qt::AlignVCenter, "VodaZedad");
    g.setFont(uiFont(9.5, QFont::Normal));
    g.setPen(p.logoSubText);
    g.drawText(QRectF(67, 36, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, "Antivirus for Linux");
    return img;
}

QImage splashOrAbout(int w, int h, const SkinPalette& p, bool splash, qreal scale)
{
    QImage img = canvas(w, h, scale);
    // The black ground under the gradient keeps the picture opaque, which matters for the splash
    // saved as JPG, a format without alpha.
    img.fill(Qt::black);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, w, h);
    fill.setColorAt(0, splash ? p.splashTop : p.aboutTop);
    fill.setColorAt(1, splash ? p.splashBottom : p.aboutBottom);
    g.fillRect(QRectF(0, 0, w, h), fill);
    // Soft rings behind the shield.
    QRadialGradient glow(QPointF(w * 0.78, h * 0.42), h * 0.7);
    // The glow is centred at 78% across and 42% down with a radius of 0.7 of the height; the
    // splash gets a fainter glow (alpha 46) than the about picture (70).
    glow.setColorAt(0, QColor(255, 255, 255, splash ? 46 : 70));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    g.fillRect(QRectF(0, 0, w, h), glow);
    // The shield is a square 0.56 of the height; for the 480 x 270 splash it starts at x 297.6 and
    // ends at 448.8, inside the width.
    drawShield(g, QRectF(w * 0.62, h * 0.14, h * 0.56, h * 0.56), p);
    g.setFont(uiFont(26, QFont::Bold));
    g.setPen(splash ? p.splashTitle : p.aboutTitle);
    g.drawText(QRectF(28, 30, w * 0.6, 44), Qt::AlignLeft | Qt::AlignVCenter, "VodaZedad");
    g.setFont(uiFont(10.5, QFont::Normal));
    g.setPen(splash ? p.splashSub : p.aboutSub);
    g.drawText(QRectF(30, 74, w * 0.6, 22), Qt::AlignLeft | Qt::AlignVCenter, "Antivirus for Linux");
    g.fillRect(QRectF(30, 102, 46, 3), p.accent);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is made, so the painter runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--app-icon") {
        // The Default skin's guard shield, on its own, for menus and docks.
        const SkinPalette p = paletteFor("Default");
        // A non-number reads as 0 and is refused with exit code 2, like any size outside 16 to
        // 1024.
        const int size = QByteArray(argv[3]).toInt();
        if (size < 16 || size > 1024)
            return 2;
        QImage img = canvas(size, size);
        QPainter g(&img);
        g.setRenderHint(QPainter::Antialiasing);
        drawGlyph(g, "guard", QRectF(0, 0, size, size), GlyphColours { p.iconMain, p.iconDark, p.iconLight });
        // The painter is ended before the image is saved, so every stroke is in the written
        // pixels.
        g.end();
        // Exit code 0 on success, 1 when the file cannot be written.
        return save(img, QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: vodazedad-skin-painter <Default|Graphite> <skin folder>\n");
        return 2;
    }
    const SkinPalette p = paletteFor(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]) + "/";
    bool ok = true;
    // With &= every file is still attempted after a failure, and the run ends with 1 if any one of
    // them failed.
    ok &= save(background(p), dir + "background.png");
    ok &= save(tab(p), dir + "tab.png");
    // The pictures with text are painted for 2x displays as well, where a 1x picture
    // scaled up is soft ("@2x" before the extension, as for the icons).
    for (qreal scale : { 1.0, 2.0 }) {
        const QString at = scale == 1.0 ? "" : "@2x";
        ok &= save(logo(p, scale), dir + "logo" + at + ".png");
        ok &= save(splashOrAbout(420, 240, p, false, scale), dir + "about" + at + ".png");
        ok &= save(splashOrAbout(480, 270, p, true, scale), dir + "splash" + at + ".jpg", "JPG");
    }
    ok &= save(titleBar(900, 26, p.headerTop, p.headerBottom, p.headerLine), dir + "header.png");
    ok &= save(titleBar(600, 26, p.smallHeaderTop, p.smallHeaderBottom, p.headerLine), dir + "smallheader.png");
    ok &= save(titleBar(600, 26, p.inactiveTop, p.inactiveBottom, p.inactiveLine), dir + "smallinactiveheader.png");

    GlyphColours colours { p.iconMain, p.iconDark, p.iconLight };
    for (std::string_view file : vz::SkinIconFiles) {
        QString name = QString::fromLatin1(file.data(), int(file.size()));
        QString glyph = name.section('.', 0, 0);
        // An icon file's stem before the first dot names its glyph; a stem ending in "32", and
        // downloadBIG, are drawn 32 units square, the rest 16, so "name32.PNG" draws glyph "name"
        // at 32.
        int size = glyph.endsWith("32") || glyph == "downloadBIG" ? 32 : 16;
        if (glyph.endsWith("32"))
            glyph.chop(2);
        for (qreal scale : { 1.0, 2.0 }) {
            QImage img = canvas(size, size, scale);
            QPainter g(&img);
            g.setRenderHint(QPainter::Antialiasing);
            drawGlyph(g, glyph, QRectF(0, 0, size, size), colours);
            g.end();
            QString out = scale == 1.0 ? name : name.section('.', 0, 0) + "@2x.PNG";
            ok &= save(img, dir + out);
        }
    }
    return ok ? 0 : 1;
}

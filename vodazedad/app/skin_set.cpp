/*
 * Loads a skin folder into memory and serves its pictures, colours and icons by key, and derives a
 * widget palette from two of its colours. SkinSet::load picks the folder with chooseSkin and reads
 * its skin file. It decodes each picture through decodePicture, preferring an "@2x" file on
 * displays with a ratio above 1, and fills two icon arrays indexed like SkinIconFiles. The lookups
 * afterwards only read these maps and arrays, answering a null pixmap or black for an absent key.
 */
#include "vodazedad/app/skin_set.h"

#include <QFile>
#include <QImageReader>

namespace vz::app {

QImage decodePicture(const QString& path, PictureFormat hint)
{
    if (!QFile::exists(path))
        return {};
    QImageReader hinted(path, hint == PictureFormat::Jpeg ? "jpeg" : "png");
    // Auto-detection is off so the reader is held to the hinted format; when it cannot read the
    // file, the content is sniffed below.
    hinted.setAutoDetectImageFormat(false);
    QImage image = hinted.read();
    if (!image.isNull())
        return image;
    // The hint was wrong: every format the readers know, by content.
    QImageReader byContent(path);
    byContent.setDecideFormatFromContent(true);
    return byContent.read();
}

SkinSet SkinSet::load(const std::string& appDir, const std::string& optionsSkin, qreal deviceRatio)
{
    SkinSet set;
    set.m_choice = chooseSkin(appDir, optionsSkin);
    const QString folder = QString::fromStdString(set.m_choice.folder);
    const SkinFile file = SkinFile::load(set.m_choice.folder);
    for (std::string_view key : SkinPictureKeys) {
        std::string name = file.picture(key);
        QPixmap pixmap;
        if (!name.empty()) {
            const QString file = folder + QString::fromStdString(name);
            QImage image;
            // On a 2x display a skin's "@2x" picture is drawn, where it has one.
            if (deviceRatio > 1.0) {
                const int dot = file.lastIndexOf('.');
                image = decodePicture(dot > folder.size() ? file.left(dot) + "@2x" + file.mid(dot) : file + "@2x", formatHint(name));
                // A found 2x picture is marked with ratio 2 so it is drawn at the 1x picture's
                // logical size; when it is absent or unreadable, the 1x file is read next.
                if (!image.isNull())
                    image.setDevicePixelRatio(2.0);
            }
            if (image.isNull())
                image = decodePicture(file, formatHint(name));
            pixmap = QPixmap::fromImage(image);
        }
        // The key is stored even when its name is empty, so picture() returns a null pixmap for
        // it.
        set.m_pictures.emplace(std::string(key), pixmap);
    }
    for (std::string_view key : SkinColourKeys) {
        SkinColour c = file.colour(key);
        set.m_colours.emplace(std::string(key), QColor(c.red, c.green, c.blue));
    }
    for (std::size_t i = 0; i < SkinIconFiles.size(); ++i) {
        QString name = QString::fromLatin1(SkinIconFiles[i].data(), int(SkinIconFiles[i].size()));
        // The 2x icon file is read whatever the display's ratio, because the large icon uses it
        // too.
        QImage doubled = decodePicture(folder + name.section('.', 0, 0) + "@2x.PNG", PictureFormat::Png);
        QImage image = decodePicture(folder + name, PictureFormat::Png);
        // Qt's readers give an "@2x" file the ratio 2 by its name; the large icon is
        // drawn at its full size.
        doubled.setDevicePixelRatio(1.0);
        // At ratio 1, a 16-pixel icon's 32-pixel 2x file draws at 32 x 32; without a 2x file, the
        // 1x image is used as it is.
        set.m_largeIcons[i] = QPixmap::fromImage(doubled.isNull() ? image : doubled);
        if (deviceRatio > 1.0 && !doubled.isNull()) {
            // On a 2x display the small icon is the 2x file at ratio 2, so it still takes 16
            // logical units.
            doubled.setDevicePixelRatio(2.0);
            image = doubled;
        }
        set.m_icons[i] = QPixmap::fromImage(image);
    }
    return set;
}

QPalette contentPalette(const SkinSet& skin, QPalette pal)
{
    const QColor top = skin.colour("rgbBMVTop");
    const QColor bottom = skin.colour("rgbBMVBottom");
    const QColor accent = skin.colour("rgbGreyText");
    // A top colour with lightness above 128 counts as a light skin; a missing key reads as black,
    // which falls in the dark branch.
    if (top.lightness() > 128) {
        pal.setColor(QPalette::WindowText, QColor(0x2a, 0x33, 0x40));
        pal.setColor(QPalette::Text, QColor(0x22, 0x2a, 0x35));
        // Disabled text a third of the way from the window to the text: with the
        // colours above for every state, a disabled control looked enabled.
        const QColor ground = pal.color(QPalette::Active, QPalette::Window);
        for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
            const QColor on = pal.color(QPalette::Active, role);
            // Each channel is (text + 2 * window) / 3: text 42 on a window of 240 gives 174.
            pal.setColor(QPalette::Disabled, role,
                QColor((on.red() + 2 * ground.red()) / 3, (on.green() + 2 * ground.green()) / 3, (on.blue() + 2 * ground.blue()) / 3));
        }
    } else {
        const QColor text(0xe6, 0xe8, 0xeb);
        // In the dark branch the palette is built from the two colours: the bottom colour for the
        // window, darker shades of it for bases and shadows, and lighter shades of the top for
        // buttons and bevels.
        pal.setColor(QPalette::Window, bottom);
        pal.setColor(QPalette::WindowText, text);
        pal.setColor(QPalette::Base, bottom.darker(125));
        pal.setColor(QPalette::AlternateBase, bottom.darker(110));
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::Button, top.lighter(125));
        pal.setColor(QPalette::ButtonText, text);
        pal.setColor(QPalette::Light, top.lighter(150));
        pal.setColor(QPalette::Midlight, top.lighter(135));
        pal.setColor(QPalette::Mid, bottom.darker(130));
        pal.setColor(QPalette::Dark, bottom.darker(160));
        pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
        pal.setColor(QPalette::ToolTipBase, top);
        pal.setColor(QPalette::ToolTipText, text);
        pal.setColor(QPalette::PlaceholderText, text.darker(140));
        for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            pal.setColor(QPalette::Disabled, role, text.darker(170));
    }
    pal.setColor(QPalette::Highlight, accent);
    // Highlighted text is near black on an accent lighter than 150, else white.
    pal.setColor(QPalette::HighlightedText, accent.lightness() > 150 ? QColor(0x1a, 0x1a, 0x1a) : QColor(255, 255, 255));
    pal.setColor(QPalette::Link, accent);
    return pal;
}

QPixmap SkinSet::picture(std::string_view key) const
{
    // The std::less<> comparator lets the string_view key be looked up without building a
    // std::string.
    auto it = m_pictures.find(key);
    return it == m_pictures.end() ? QPixmap {} : it->second;
}

QColor SkinSet::colour(std::string_view key) const
{
    auto it = m_colours.find(key);
    return it == m_colours.end() ? QColor(Qt::black) : it->second;
}

QPixmap SkinSet::largeIcon(std::string_view fileName) const
{
    // The position in SkinIconFiles is the index into the arrays that load fills.
    for (std::size_t i = 0; i < SkinIconFiles.size(); ++i) {
        if (SkinIconFiles[i] == fileName)
            return m_largeIcons[i];
    }
    return {};
}

QPixmap SkinSet::icon(std::string_view fileName) const
{
    for (std::size_t i = 0; i < SkinIconFiles.size(); ++i) {
        if (SkinIconFiles[i] == fileName)
            return m_icons[i];
    }
    return {};
}

} // namespace vz::app

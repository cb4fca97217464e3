#pragma once

#include "vodazedad/shell/skin.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <array>
#include <map>
#include <string>

namespace vz::app {

// Decodes a picture: by the name's hint first (JPEG or PNG), then by its content with
// every format Qt reads. A null image when nothing can read it.
QImage decodePicture(const QString& path, PictureFormat hint);

class SkinSet;

// The palette of the screens under a skin: the boxes' colours decide whether the
// texts, lists, tabs and buttons are dark on light or light on dark.
QPalette contentPalette(const SkinSet& skin, QPalette base);

// The loaded skin: the skin list, its pictures, colours and icon set. A missing file or
// key leaves its picture empty and its colour black.
class SkinSet {
public:
    // `deviceRatio` > 1 prefers the icons' "@2x" files where the skin has them.
    static SkinSet load(const std::string& appDir, const std::string& optionsSkin, qreal deviceRatio = 1.0);

    const SkinChoice& choice() const { return m_choice; }
    // SkinPicture: the picture of a key of the skin file, or a null pixmap.
    QPixmap picture(std::string_view key) const;
    // SkinColour: the colour of a key of the skin file.
    QColor colour(std::string_view key) const;
    // An icon of the icon set by its file name ("guard.PNG"); null when missing.
    QPixmap icon(std::string_view fileName) const;
    // The icon shown at 32 x 32: its "@2x" file where the skin has one, else the icon.
    QPixmap largeIcon(std::string_view fileName) const;

private:
    SkinChoice m_choice;
    std::map<std::string, QPixmap, std::less<>> m_pictures;
    std::map<std::string, QColor, std::less<>> m_colours;
    std::array<QPixmap, SkinIconFiles.size()> m_icons;
    std::array<QPixmap, SkinIconFiles.size()> m_largeIcons;
};

} // namespace vz::app

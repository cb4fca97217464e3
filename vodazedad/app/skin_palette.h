#pragma once

#include <QColor>
#include <QFont>

namespace vz::app {

// Layout of the frame that the skins' pictures are drawn for.
inline constexpr int NavigationWidth = 128; // the navigation column
inline constexpr int TitleBandHeight = 64;  // the breadcrumb's band

// The colours the skin painter draws a skin's pictures with.
struct SkinPalette {
    QColor content, bandTop, bandBottom, bandLine;
    QColor navTop, navBottom, navEdge;
    QColor tabTop, tabBottom, tabEdge, accent, accentDark;
    QColor headerTop, headerBottom, headerLine;
    QColor smallHeaderTop, smallHeaderBottom;
    QColor inactiveTop, inactiveBottom, inactiveLine;
    QColor logoText, logoSubText;
    QColor splashTop, splashBottom, splashTitle, splashSub;
    QColor aboutTop, aboutBottom, aboutTitle, aboutSub;
    QColor iconMain, iconDark, iconLight;
};

SkinPalette paletteFor(const char* skinName);

// The program's text face: Tahoma where it is installed, else the desktop's sans.
QFont uiFont(qreal points, int weight = QFont::Normal);

} // namespace vz::app

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// A colour of the skin file.
struct SkinColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // The platform's colour value: red in the low byte.
    std::uint32_t value() const { return red | (green << 8) | (blue << 16); }
    bool operator==(const SkinColour&) const = default;
};

// "RRGGBB" in either case; at most 7 characters are read. A value that is not six
// hexadecimal digits gives black, like a missing key.
SkinColour parseSkinColour(std::string_view value);

// The pictures of the skin file, in the order they are loaded.
inline constexpr std::array<std::string_view, 8> SkinPictureKeys = { "Bkg", "Tab", "Logo", "header", "smallheader",
    "smallinactiveheader", "about", "splash" };

// The colours of the skin file.
inline constexpr std::array<std::string_view, 11> SkinColourKeys = { "rgbSplashText", "rgbAboutText", "rgbGreyText",
    "rgbInactiveTabText", "rgbActiveTabText", "rgbHeaderText", "rgbHeaderTextShadow", "rgbBreadcrumbText",
    "rgbBreadcrumbTextShadow", "rgbBMVTop", "rgbBMVBottom" };

// The icon set: 45 slots with fixed file names ("add2.PNG" fills two).
inline constexpr std::array<std::string_view, 45> SkinIconFiles = { "guard.PNG", "downloadBIG.PNG", "download.PNG",
    "help.PNG", "redo.PNG", "export1.PNG", "add2.PNG", "add2.PNG", "delete2.PNG", "cut.PNG", "text_code_add.PNG",
    "check.PNG", "delete.PNG", "cd.PNG", "workplace2.PNG", "folder_view.PNG", "disk_blue.PNG", "cpu_view.PNG",
    "components.PNG", "harddisk.PNG", "cd32.PNG", "workplace32.PNG", "folder_view32.PNG", "disk_blue32.PNG",
    "cpu_view32.PNG", "components32.PNG", "harddisk32.PNG", "home.PNG", "window_view.PNG", "alarmclock.PNG",
    "jar_new.PNG", "edit.PNG", "gear.PNG", "line-chart.PNG", "wrench.PNG", "date-time.PNG", "nav_redo_red.PNG",
    "nav_right_yellow.PNG", "nav_redo_green.PNG", "warning.PNG", "lock_time.PNG", "lock_ok.PNG", "lock_new.PNG",
    "clock.PNG", "clock_stop.PNG" };

// At most this many skins are listed (the skin menu's commands 4100 to 4107).
inline constexpr std::size_t MaxSkins = 8;
inline constexpr std::uint32_t FirstSkinCommand = 4100;

// Which format a picture is tried as first: a name holding ".jpg" after its first
// character (in lower case) is JPEG, every other name PNG.
enum class PictureFormat { Jpeg, Png };
PictureFormat formatHint(std::string_view fileName);

// The skin list and the chosen skin folder.
struct SkinChoice {
    std::vector<std::string> skins;   // sub-folder names of Skins/, sorted, at most 8
    std::string folder;               // ends with "/"
    std::optional<std::size_t> current; // the marked menu entry; none when Options Skin names no listed skin
};
// `optionsSkin` is Options Skin; a name that is not listed (compared case-sensitively)
// gives the skin "Default".
SkinChoice chooseSkin(std::string_view appDir, std::string_view optionsSkin);

// The values of the skin file's section "Default". Missing file or key: empty name,
// black colour.
class SkinFile {
public:
    static SkinFile load(const std::string& skinFolder);
    static SkinFile parse(std::string_view text);

    // The picture's file name (up to 255 characters), empty when missing.
    std::string picture(std::string_view key) const;
    SkinColour colour(std::string_view key) const;

private:
    std::optional<std::string> value(std::string_view key) const;
    std::vector<std::pair<std::string, std::string>> m_values;
};

} // namespace vz

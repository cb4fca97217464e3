/*
 * Tests the skin helpers: colour text parsing and packing, the picture format guessed from a file
 * name, reading a skin file's values, and choosing a skin folder under Skins with its fallback and
 * limit. Each expectation pins down an edge case (letter case, surrounding spaces, wrong length,
 * missing entries) that the skin code must keep.
 */
#include "vodazedad/shell/skin.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vz {

TEST(Skin, ColoursInEitherCaseRedInTheLowByte)
{
    struct Case {
        const char* text;
        SkinColour colour;
    };
    // Surrounding spaces are ignored, but anything other than exactly six hexadecimal digits gives
    // the default colour, black.
    const Case cases[] = {
        { "ff8000", { 255, 128, 0 } },
        { "FF8000", { 255, 128, 0 } },
        { "  0a0B0c ", { 10, 11, 12 } },
        { "000000", { 0, 0, 0 } },
        { "ff80", {} },      // too short: black
        { "gg0000", {} },    // not hexadecimal: black
        { "ff80001", {} },   // seven characters read, not a colour
        { "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSkinColour(c.text), c.colour);
    }
    // value() packs red into the low byte: 255 + 128×256 + 0×65536 = 0x0080FF.
    EXPECT_EQ((SkinColour { 255, 128, 0 }).value(), 0x0080FFu);
}

TEST(Skin, FormatHintFromTheName)
{
    EXPECT_EQ(formatHint("Logo.JPG"), PictureFormat::Jpeg);
    // A ".jpg" anywhere after the first character counts, even when another extension follows it.
    EXPECT_EQ(formatHint("a.jpg.png"), PictureFormat::Jpeg);
    EXPECT_EQ(formatHint(".jpg"), PictureFormat::Png); // only after the first character
    EXPECT_EQ(formatHint("logo.png"), PictureFormat::Png);
    // Only ".jpg" is taken as JPEG; ".jpeg" and everything else count as PNG.
    EXPECT_EQ(formatHint("logo.jpeg"), PictureFormat::Png);
}

TEST(Skin, FileReadsSectionDefaultOnly)
{
    // Only keys under [default] are read. Key names match in any case, spaces around "=" are
    // trimmed, lines starting with ";" are skipped and quotes around a value are stripped.
    auto file = SkinFile::parse("[Other]\r\nBkg=wrong.png\r\n[default]\r\nbkg = back.png\r\nrgbGreyText=336699\r\n; Logo=x\r\n"
                                "Logo=\"logo.jpg\"\r\n");
    EXPECT_EQ(file.picture("Bkg"), "back.png");
    EXPECT_EQ(file.picture("Logo"), "logo.jpg");
    // A missing picture gives an empty name, and a missing colour gives black.
    EXPECT_EQ(file.picture("splash"), "");
    EXPECT_EQ(file.colour("rgbGreyText"), (SkinColour { 0x33, 0x66, 0x99 }));
    EXPECT_EQ(file.colour("rgbBMVTop"), SkinColour {});
}

TEST(Skin, ChoiceFallsBackToDefaultUnmarked)
{
    test::TempDir dir;
    std::string app = dir.path() + "/";
    dir.mkdir("Skins/Default");
    dir.mkdir("Skins/Slate");
    // A plain file under Skins is not listed as a skin; only folders are.
    dir.write("Skins/notes.txt", "a plain file is no skin");

    auto chosen = chooseSkin(app, "Slate");
    EXPECT_EQ(chosen.skins, (std::vector<std::string> { "Default", "Slate" }));
    EXPECT_EQ(chosen.folder, app + "Skins/Slate/");
    // current is the index of the chosen name in skins.
    EXPECT_EQ(chosen.current, 1u);

    // Names match case-sensitively, so "slate" falls back like an unknown or empty name: the
    // Default folder, with no current index.
    for (const char* name : { "Missing", "slate", "" }) {
        SCOPED_TRACE(name);
        auto fallback = chooseSkin(app, name);
        EXPECT_EQ(fallback.folder, app + "Skins/Default/");
        EXPECT_FALSE(fallback.current.has_value());
    }
}

TEST(Skin, AtMostEightSkins)
{
    test::TempDir dir;
    for (int i = 0; i < 10; ++i)
        dir.mkdir("Skins/S" + std::to_string(i));
    // Ten skin folders exist, but the list stops at MaxSkins.
    EXPECT_EQ(chooseSkin(dir.path() + "/", "S9").skins.size(), MaxSkins);
    EXPECT_EQ(SkinIconFiles.size(), 45u);
}

} // namespace vz

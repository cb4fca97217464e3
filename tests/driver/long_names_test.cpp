#include "driver/long_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vz::driver {
namespace {

std::string repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// A shortened name fits, is known as shortened, begins with the real name up to a
// separator (every folder it names holds the file) and ends with the real name's end.
void expectSoundlyShortened(const std::string& name, const std::string& shortened, std::size_t limit)
{
    SCOPED_TRACE(name);
    EXPECT_LE(shortened.size(), limit);
    EXPECT_TRUE(isShortenedName(shortened));
    const std::size_t mark = shortened.find("\\\\");
    ASSERT_NE(mark, std::string::npos);
    const std::string start = shortened.substr(0, mark + 1);
    if (start != "\\") {
        EXPECT_EQ(name.substr(0, start.size()), start);
    }
    EXPECT_EQ(shortened.substr(mark, kLeftOutMark.size() + 1), "\\" + std::string(kLeftOutMark));
    const std::string tail = shortened.substr(mark + 1 + kLeftOutMark.size());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    EXPECT_EQ(tail.find('\\'), std::string::npos) << "the end comes from the file name alone";
    EXPECT_NE(static_cast<unsigned char>(tail.front()) & 0xC0, 0x80) << "the end starts inside a character";
}

TEST(LongNames, NamesThatDoNotFitKeepTheirFoldersBeginningAndTheFileNamesEnd)
{
    const std::string longFile = repeated("f", 300) + ".exe";
    struct Case {
        std::string name;
        std::size_t limit;
        std::string shortened;
    };
    const Case cases[] = {
        { "G:\\dir\\a.exe", 255, "G:\\dir\\a.exe" },
        { "G:\\" + repeated("d", 248) + ".exe", 255, "G:\\" + repeated("d", 248) + ".exe" },
        // One character too many: the folder goes, the file name stays whole.
        { "G:\\" + repeated("d", 200) + "\\" + repeated("f", 50) + ".exe", 255, "G:\\\\...\\" + repeated("f", 50) + ".exe" },
        // Deep folders: as many of the first as there is room for.
        { "G:\\" + repeated("abc\\", 100) + "x.exe", 255, "G:\\" + repeated("abc\\", 60) + "\\...\\x.exe" },
        // A long file name keeps its last 100 characters.
        { "G:\\dir\\" + longFile, 255, "G:\\dir\\\\...\\" + longFile.substr(longFile.size() - 100) },
        // The beginning is never cut inside a folder's name: a folder whose name starts
        // like the installation's does not become it.
        { "G:\\opt\\vodazedad" + repeated("x", 300) + "\\x.exe", 255, "G:\\opt\\\\...\\x.exe" },
        // Without any separator the mark still follows one.
        { repeated("x", 300), 255, "\\\\...\\" + repeated("x", 100) },
        // The daemon's longest names.
        { "\\" + repeated("dir\\", 300) + "prog", 1021, "\\" + repeated("dir\\", 252) + "\\...\\prog" },
    };
    for (const Case& c : cases) {
        const std::string shortened = shortenedName(c.name, c.limit);
        EXPECT_EQ(shortened, c.shortened) << c.name.substr(0, 40);
        if (c.name.size() > c.limit)
            expectSoundlyShortened(c.name, shortened, c.limit);
        else
            EXPECT_FALSE(isShortenedName(shortened));
    }
}

TEST(LongNames, AShortenedNameShortenedAgainKeepsOneMarkAndNoCharacterIsCut)
{
    // The daemon shortens to its longest name, the request slot again.
    const std::string name = "\\" + repeated("folder\\", 200) + repeated("long", 40) + ".so.1";
    const std::string first = shortenedName(name, 1021);
    const std::string second = shortenedName("G:" + first, 255);
    expectSoundlyShortened("G:" + name, second, 255);
    EXPECT_EQ(second.find("\\\\"), second.rfind("\\\\")) << second;
    EXPECT_EQ(second.substr(second.size() - 5), ".so.1");

    // A two-byte character cut in half is left out whole.
    const std::string accented = "G:\\" + repeated("d", 200) + "\\" + repeated("\xC3\xA9", 80) + ".ex";
    const std::string shortened = shortenedName(accented, 255);
    expectSoundlyShortened(accented, shortened, 255);
    EXPECT_EQ(shortened.substr(shortened.size() - 99), repeated("\xC3\xA9", 48) + ".ex");
}

} // namespace
} // namespace vz::driver

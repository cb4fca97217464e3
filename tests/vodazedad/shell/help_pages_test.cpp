// The help pages the build puts into the installation folder: one per shipped language,
// every screen and tool explained, and every link inside them leading somewhere.
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace vz {

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> attributes(const std::string& html, const char* name)
{
    std::vector<std::string> out;
    // The required whitespace before the name stops "id" from matching inside names such as
    // "data-id". Only double-quoted values are found.
    const std::regex attr(std::string("\\s") + name + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

std::set<std::string> idsOf(const std::string& html)
{
    // Returned as a set for lookups; duplicate ids collapse into one entry.
    auto ids = attributes(html, "id");
    return { ids.begin(), ids.end() };
}

// The languages the installation ships: its catalogs Translation/kvh-<id>.lng.
std::vector<std::string> shippedLanguages(const fs::path& translation)
{
    std::vector<std::string> ids;
    for (const auto& e : fs::directory_iterator(translation)) {
        const std::string name = e.path().filename().string();
        // Strips the four characters of "kvh-" and the four of ".lng": "kvh-de-de.lng" gives
        // "de-de".
        if (name.starts_with("kvh-") && name.ends_with(".lng"))
            ids.push_back(name.substr(4, name.size() - 8));
    }
    return ids;
}

} // namespace

TEST(HelpPages, EveryShippedLanguageHasItsPageAndEveryLinkResolves)
{
    const fs::path translation = fs::path(test::builtAppDir()) / "Translation";
    const auto languages = shippedLanguages(translation);
    ASSERT_GE(languages.size(), 2u) << "English and German are shipped";
    const std::vector<std::string> sections = { "main-screen", "scan", "schedule", "quarantine", "logs", "report",
        "preferences", "scanning", "update", "guard", "update-source", "command-line", "file-managers" };
    for (const auto& id : languages) {
        SCOPED_TRACE(id);
        const fs::path page = translation / "help" / id / "index.html";
        ASSERT_TRUE(fs::is_regular_file(page)) << page;
        const std::string html = readAll(page);
        // The lang attribute holds the first two letters of the id: "de-de" gives lang="de".
        EXPECT_NE(html.find("<html lang=\"" + id.substr(0, 2) + "\">"), std::string::npos) << "the page says its language";
        const auto ids = idsOf(html);
        for (const auto& s : sections)
            EXPECT_TRUE(ids.count(s)) << "no section " << s;
        for (const char* tool : { "vodazedad-scan", "vodazedad-mailscan", "vodazedad-reg", "vodazedad-update", "--scan",
                 "-startschedule", "-sigupdate", "-scheduler" })
            EXPECT_NE(html.find(tool), std::string::npos) << tool;

        auto links = attributes(html, "href");
        auto sources = attributes(html, "src");
        // Links and image sources are checked alike.
        links.insert(links.end(), sources.begin(), sources.end());
        EXPECT_FALSE(links.empty());
        for (const auto& link : links) {
            SCOPED_TRACE(link);
            ASSERT_EQ(link.find("://"), std::string::npos) << "the help has no outside links";
            const auto hash = link.find('#');
            const std::string file = link.substr(0, hash);
            const std::string fragment = hash == std::string::npos ? "" : link.substr(hash + 1);
            // A link that is only a fragment points at the page itself. Any other link is resolved
            // from the page's folder and canonicalized, so ".." parts are gone before the
            // containment check.
            const fs::path target = file.empty() ? page : fs::weakly_canonical(page.parent_path() / file);
            ASSERT_TRUE(fs::is_regular_file(target)) << target;
            // rfind from position 0 is a starts-with test against the help folder.
            EXPECT_EQ(target.string().rfind((translation / "help").string(), 0), 0u) << "stays inside the help folder";
            if (!fragment.empty()) {
                // Each fragment has to match an id in the target page.
                EXPECT_TRUE(idsOf(readAll(target)).count(fragment)) << "no anchor " << fragment << " in " << target;
            }
        }
    }
    // The stylesheet is shared by all languages, so it sits directly in the help folder.
    EXPECT_TRUE(fs::is_regular_file(translation / "help" / "style.css"));
}

} // namespace vz

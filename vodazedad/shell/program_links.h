#pragma once

#include "common/settings/profile.h"

#include <functional>
#include <string>
#include <string_view>

namespace vz {

inline constexpr std::string_view ProgramTitle = "Vantrelo VodaZedad (Version 1.11)";
inline constexpr std::string_view ProgramVersion = "1.11";
inline constexpr std::string_view ProgramEdition = "Edition";
// The product number the information channel, the update manager and web links carry.
inline constexpr std::string_view ProductNumber = "1511";
// Where the information channel keeps its own values in the per-user profile.
inline constexpr std::string_view InfoChannelKey = "Software\\Vantrelo\\Vantrelo Vodazedad\\qel_inet";

// The help of a language: "Translation/help/<language>/index.html" in the installation
// folder, else the English one. A language id of anything but letters, digits and "-"
// names no folder of ours and gets the English help. `exists` asks the file system.
std::string helpFilePath(std::string_view appDir, std::string_view languageId,
    const std::function<bool(const std::string&)>& exists);

// The web pages of the Internet menu (6005 to 6011), in the menu's order.
inline constexpr std::string_view WebTargets[] = { "friend", "homepage", "products", "support", "advertising",
    "newsletter", "myarea" };

// The maker's link redirector with the product, version, edition, both languages and
// the target word; every value is escaped for a URL query.
std::string webLink(std::string_view target, std::string_view languageId);

// The information channel's values the program writes at every start.
Result<void> writeInfoChannelValues(Profile& profile);

} // namespace vz

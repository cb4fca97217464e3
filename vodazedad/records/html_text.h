#pragma once

#include <string>
#include <string_view>

namespace vz::records {

// A record text as it goes into the HTML export: "&", "<", ">", '"' and "'" as
// character references, so a file or virus name is shown, never taken as markup; and
// each byte that is not part of valid UTF-8 (a file name in another encoding) as
// U+FFFD, so the file is the UTF-8 its header declares.
std::string htmlText(std::string_view text);

} // namespace vz::records

/*
 * Parses an update list's text into the files it names, each with its MD5, SHA-256 and size. It
 * also records the first name that is not a plain file name, so that the caller can refuse the
 * whole list.
 */
#include "vodazedad/shell/update_list.h"

#include "common/text.h"

namespace vz::update {

// A name must be a single component inside the folder. Empty names, ".", "..", any slash or
// backslash, control characters and DEL are refused, while bytes from 0x80 up pass.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

UpdateList parseUpdateList(std::string_view listText)
{
    static constexpr std::string_view FileKey = "FILE=";
    static constexpr std::string_view DigestKey = "MD5=";
    static constexpr std::string_view Sha256Key = "SHA256=";
    static constexpr std::string_view SizeKey = "SIZE=";

    UpdateList list;
    bool haveName = false;
    std::string name;
    // The current file's SHA-256 and size, which may stand before or after its MD5.
    ListedFile current;
    // True while the last recorded entry is the file that the latest FILE= line named, so a
    // SHA-256 or size that comes after its MD5 still reaches it.
    auto sameFile = [&] { return !list.files.empty() && list.files.back().name == name && haveName; };
    std::size_t start = 0;
    // Running until start passes the size handles a last line without a newline. The empty piece
    // after a final newline is read as an empty line that no key matches.
    while (start <= listText.size()) {
        std::size_t end = listText.find('\n', start);
        if (end == std::string_view::npos)
            end = listText.size();
        std::string line = text::trim(listText.substr(start, end - start));
        start = end + 1;
        // Each key is searched anywhere in the line and tried in this order, so a line holding
        // both FILE= and MD5= counts only as a name.
        if (auto at = line.find(FileKey); at != std::string::npos) {
            name = line.substr(at + FileKey.size());
            haveName = true;
            // This reset keeps the previous file's SHA-256 or size from being carried into this
            // one.
            current = ListedFile {};
            if (!isPlainFileName(name) && list.refusedName.empty())
                list.refusedName = name.empty() ? std::string("(empty)") : name;
        } else if (auto at = line.find(Sha256Key); at != std::string::npos) {
            current.sha256 = line.substr(at + Sha256Key.size());
            if (sameFile())
                list.files.back().sha256 = current.sha256;
        } else if (auto at = line.find(SizeKey); at != std::string::npos) {
            current.size = text::parseUnsigned(line.substr(at + SizeKey.size()));
            if (sameFile())
                list.files.back().size = current.size;
        } else if (auto at = line.find(DigestKey); at != std::string::npos) {
            // A digest before any name would compare the installation folder itself.
            if (haveName && isPlainFileName(name))
                list.files.push_back({ name, line.substr(at + DigestKey.size()), current.sha256, current.size });
        }
    }
    return list;
}

} // namespace vz::update

/*
 * Opens the destination once and puts files into it under their own name or, when that is taken,
 * the first free numbered one. Moving and copying share that naming loop and differ only in the
 * call that creates the entry.
 */
#include "vodazedad/scan/destination_folder.h"

#include "common/paths.h"
#include "common/text.h"

#include <cerrno>

namespace vz::scan {

namespace {

constexpr int MostNumberedNames = 999;

} // namespace

Result<DestinationFolder> DestinationFolder::open(const std::string& path)
{
    auto folder = files::Folder::open(path);
    if (!folder)
        return folder.error();
    // The path as the records name it: the folder itself, however it was reached.
    auto real = folder->realPath();
    // When the folder's real path cannot be found, the path as given is used instead.
    return DestinationFolder(std::move(*folder), real ? *real : path);
}

template<typename Put>
Result<std::string> DestinationFolder::place(std::string_view name, const Put& put) const
{
    // Number 0 tries the bare name, 1 gives "name.001" and 999 gives "name.999". Only EEXIST moves
    // on to the next number; any other error ends the loop at once.
    for (int number = 0; number <= MostNumberedNames; ++number) {
        const std::string candidate = number == 0 ? std::string(name) : text::format("%s.%03d", std::string(name).c_str(), number);
        auto placed = put(candidate);
        if (placed)
            return paths::join(m_path, candidate);
        if (placed.error().code != EEXIST)
            return placed.error();
    }
    // When all 1000 names are taken, EEXIST is reported against the unnumbered name.
    return Error::fromErrno("place", EEXIST, paths::join(m_path, name));
}

Result<std::string> DestinationFolder::moveIn(const files::Folder& from, std::string_view name, const files::HeldFile& file) const
{
    return place(name, [&](const std::string& candidate) { return from.moveFile(name, file, m_folder, candidate); });
}

Result<std::string> DestinationFolder::copyIn(const files::HeldFile& file, std::string_view name) const
{
    return place(name, [&](const std::string& candidate) { return m_folder.copyInto(file, candidate, files::Folder::Access::WithoutSetIds); });
}

} // namespace vz::scan

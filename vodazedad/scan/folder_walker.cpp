#include "vodazedad/scan/folder_walker.h"

#include "common/drives.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vz::scan {

namespace {

struct Subfolder {
    std::string name;
    bool throughLink = false;
};

// One folder on the way down: its sub-folders wait until its files are done.
struct Level {
    std::shared_ptr<const files::Folder> folder;
    std::string path;
    std::vector<Subfolder> subfolders;
    std::size_t next = 0;
};

} // namespace

bool entersFileSystem(std::uint64_t parentDevice, std::uint64_t device, std::optional<std::uint64_t> stayOnDevice,
    const std::function<std::optional<std::uint64_t>()>& fileSystemType)
{
    if (device == parentDevice)
        return true;
    if (stayOnDevice && device != *stayOnDevice)
        return false; // another file system is mounted here
    // A type that cannot be told is no pseudo file system known by it.
    const auto type = fileSystemType();
    return !type || !isPseudoFileSystemType(*type);
}

FolderWalker::FolderWalker(const std::atomic<bool>& abort, std::optional<std::uint64_t> stayOnDevice, Exclusion excluded, FollowedLinks links)
    : m_abort(abort)
    , m_device(stayOnDevice)
    , m_excluded(std::move(excluded))
    , m_links(links)
{
}

FolderWalker::Outcome FolderWalker::walk(std::shared_ptr<const files::Folder> start, const std::string& startPath, const OnFile& onFile, const OnProblem& onProblem) const
{
    // An explicit stack instead of recursion: a tree thousands of folders deep must
    // neither overflow the worker's stack nor be cut short.
    std::vector<Level> stack;
    // Followed links may lead back to a folder already walked: each is entered once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
    auto firstTime = [&](const files::Folder& folder) {
        return !m_links.folders || entered.insert({ folder.identity().device, folder.identity().inode }).second;
    };
    // Handles the files of one folder and puts it on the stack for its sub-folders;
    // false once the abort flag is seen.
    auto enter = [&](std::shared_ptr<const files::Folder> folder, const std::string& path) -> bool {
        auto entries = folder->entries();
        if (!entries) {
            onProblem(path.empty() ? "/" : path, entries.error());
            return true;
        }
        Level level { folder, path, {}, 0 };
        for (const auto& e : *entries) {
            std::string full = path + "/" + e.name;
            files::FileKind kind = e.kind;
            const bool link = kind == files::FileKind::Symlink;
            if (link && (m_links.files || m_links.folders)) {
                // What the link leads to decides; a dangling link leads nowhere to scan.
                auto target = folder->entryStatus(e.name, files::FollowLinks::Yes);
                kind = target ? target->kind : files::FileKind::Missing;
                if ((kind == files::FileKind::Regular && !m_links.files) || (kind == files::FileKind::Directory && !m_links.folders))
                    kind = files::FileKind::Other;
            }
            if (kind == files::FileKind::Regular) {
                if (!m_excluded || !m_excluded(full, false))
                    onFile(folder, e.name, full, link);
            } else if (kind == files::FileKind::Directory) {
                if (!m_excluded || !m_excluded(full, true))
                    level.subfolders.push_back({ e.name, link });
            }
            if (m_abort.load(std::memory_order_relaxed))
                return false;
        }
        stack.push_back(std::move(level));
        return true;
    };

    if (!firstTime(*start))
        return Outcome::Completed;
    if (!enter(std::move(start), startPath))
        return Outcome::Aborted;
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.subfolders.size()) {
            stack.pop_back();
            continue;
        }
        const Subfolder& next = top.subfolders[top.next++];
        const std::string full = top.path + "/" + next.name;
        auto sub = top.folder->openSubfolder(next.name, next.throughLink ? files::FollowLinks::Yes : files::FollowLinks::No);
        if (!sub) {
            // Gone, or swapped for a link since the folder was read: not entered.
            onProblem(full, sub.error());
            continue;
        }
        const auto fileSystemType = [&sub]() -> std::optional<std::uint64_t> {
            auto type = sub->fileSystemType();
            return type ? std::optional<std::uint64_t>(*type) : std::nullopt;
        };
        if (!entersFileSystem(top.folder->identity().device, sub->identity().device, m_device, fileSystemType))
            continue;
        if (!firstTime(*sub))
            continue;
        if (!enter(std::make_shared<const files::Folder>(std::move(*sub)), full))
            return Outcome::Aborted;
    }
    return Outcome::Completed;
}

FolderWalker::Outcome FolderWalker::count(std::shared_ptr<const files::Folder> folder, const std::string& path, long& files) const
{
    return walk(std::move(folder), path,
        [&files](const std::shared_ptr<const files::Folder>&, const std::string&, const std::string&, bool) { ++files; },
        [](const std::string&, const Error&) {});
}

} // namespace vz::scan

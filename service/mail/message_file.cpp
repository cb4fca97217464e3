/*
 * Prepares and changes the message file on disk: it converts line ends for the parser, creates new
 * files exclusively, and replaces a file through a sibling temporary file. OwnMessageFiles is the
 * MessageFiles used by default. It reads through a folder handle with a size limit and reports a
 * file over that limit as tooLarge rather than as an error. It replaces the file through
 * replaceMessageFile and removes it directly.
 */
#include "service/mail/message_file.h"

#include "common/files.h"
#include "common/folder.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vz::mail {

std::string withCrLfLineEnds(std::string_view text)
{
    std::string out;
    // Reserves the input size plus one extra byte per 32 as a guess for added CRs; the string
    // still grows if more lone line ends occur.
    out.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR followed by LF is one line end, so the LF is skipped rather than turned into a
            // second CR LF: "a CR LF b LF" becomes "a CR LF b CR LF".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

Result<void> writeNewFile(const std::string& path, std::string_view content)
{
    // "x": exclusive creation, so a name planted in between is never written through.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file)
        return Error::fromErrno("fopen", errno, path);
    // Once the file exists, every later failure removes it again before the error is returned.
    auto fail = [&](Error error) -> Result<void> {
        ignoreError(files::remove(path), "the write already failed; a half-written new file is only tidied away");
        return error;
    };
    // Empty content skips fwrite and leaves an empty file.
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        // errno is saved before fclose, which may overwrite it.
        int error = errno;
        std::fclose(file);
        return fail(Error::fromErrno("fwrite", error, path));
    }
    if (std::fclose(file) != 0)
        return fail(Error::fromErrno("fclose", errno, path));
    return Success {};
}

Result<void> replaceMessageFile(const std::string& path, std::string_view content)
{
    const std::string temporary = path + ".TMP";
    // A leftover is removed if either check finds it, the second without following links; a failed
    // removal is returned before anything is written.
    if (files::exists(temporary) || files::status(temporary, files::FollowLinks::No))
        VZ_TRY(files::remove(temporary));
    return files::replaceKeepingOwner(path, temporary, content);
}

namespace {

// The folder part and the name of a path ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return { ".", path };
    // "/x" keeps the root as its folder; "a/b" gives "a" and "b".
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

} // namespace

Result<MessageFiles::Content> OwnMessageFiles::read(const std::string& path, std::size_t limit)
{
    auto [folderPath, name] = splitPath(path);
    auto folder = files::Folder::open(folderPath);
    if (!folder)
        return folder.error();
    auto bytes = folder->readFile(name, limit);
    if (!bytes) {
        // EFBIG marks a file over the limit: it comes back as tooLarge with no bytes, so the scan
        // can report the size instead of a read failure.
        if (bytes.error().code == EFBIG)
            return Content { {}, true };
        // The error is rebuilt with the full path in place of the bare name that was given to the
        // folder.
        return Error { bytes.error().call, bytes.error().code, path };
    }
    return Content { std::move(*bytes), false };
}

Result<void> OwnMessageFiles::replace(const std::string& path, std::string_view content)
{
    return replaceMessageFile(path, content);
}

Result<void> OwnMessageFiles::remove(const std::string& path)
{
    return files::remove(path);
}

} // namespace vz::mail

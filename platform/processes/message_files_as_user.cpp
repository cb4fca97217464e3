/*
 * Runs each message-file operation of OwnMessageFiles in a child that has taken the sender's
 * rights through runAsUser, then turns the child's exit code back into a result. An exit code
 * holds only a small number. So `read` has the child write the content into a memfd made here
 * before the fork; the child shares that file, and this process reads it back once the child has
 * ended. Failures travel as kErrnoBase plus the errno, and failureOf reverses that.
 */
#include "platform/processes/message_files_as_user.h"

#include "platform/linux/descriptor_io.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// The child's answer: 0 done, 1 too large, kErrnoBase + errno for a failure.
constexpr int kTooLarge = 1;
// Errors are shifted by 2 so that 0 and 1 stay free: ENOENT (2) travels as 4. runAsUser turns any
// answer above 254 into 254, so an errno above 252 arrives as 252.
constexpr int kErrnoBase = 2;

int answerFor(const Error& error)
{
    // An error without a positive code travels as EIO.
    const int code = error.code > 0 ? error.code : EIO;
    return kErrnoBase + code;
}

Error failureOf(const char* call, std::optional<int> answer, const std::string& path, const UserRights& user)
{
    const std::string who = path + " (as uid " + std::to_string(user.uid) + ")";
    // runAsUser gives nothing when the rights could not be taken, the fork or wait failed, the
    // child did not exit normally, or time ran out. All of these are reported as EPERM.
    if (!answer)
        return Error::fromErrno(call, EPERM, who + ": the sender's rights could not be taken, or the step did not end in time");
    // An answer below kErrnoBase that reaches here (1, too large, from a path other than read) is
    // reported as EIO.
    return Error::fromErrno(call, *answer >= kErrnoBase ? *answer - kErrnoBase : EIO, who);
}

} // namespace

Result<void> MessageFilesAsUser::runAsSender(const char* call, const std::string& path, const std::function<Result<void>()>& work)
{
    const std::optional<int> answer = runAsUser(m_user, [&] {
        auto done = work();
        return done ? 0 : answerFor(done.error());
    });
    if (answer == 0)
        return Success {};
    return failureOf(call, answer, path, m_user);
}

Result<mail::MessageFiles::Content> MessageFilesAsUser::read(const std::string& path, std::size_t limit)
{
    // The child reads what the user may read into a file in memory of this process.
    UniqueFd memory(::memfd_create("vz-mail-message", MFD_CLOEXEC));
    if (!memory.valid())
        return Error::fromErrno("memfd_create", errno, path);
    // The memfd exists before the fork, so the child's copy of the descriptor names the same file.
    const std::optional<int> answer = runAsUser(m_user, [&] {
        auto content = m_own.read(path, limit);
        if (!content)
            return answerFor(content.error());
        if (content->tooLarge)
            return kTooLarge;
        auto written = writeAll(memory.get(), content->bytes, path);
        return written ? 0 : answerFor(written.error());
    });
    if (answer == kTooLarge)
        return Content { {}, true };
    if (answer != 0)
        return failureOf("read", answer, path, m_user);

    // The content's length is the memfd's size; the child wrote into it from offset 0 of an empty
    // file.
    struct stat status;
    if (::fstat(memory.get(), &status) != 0)
        return Error::fromErrno("fstat", errno, path);
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread takes explicit offsets. The child's writes left the shared file offset at the end,
        // so plain read would see nothing.
        const ssize_t n = ::pread(memory.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero read before the full size means the file shrank; it is reported as EIO.
        if (n <= 0)
            return Error::fromErrno("pread", n < 0 ? errno : EIO, path);
        got += static_cast<std::size_t>(n);
    }
    return Content { std::move(bytes), false };
}

Result<void> MessageFilesAsUser::replace(const std::string& path, std::string_view content)
{
    return runAsSender("rewrite", path, [&] { return m_own.replace(path, content); });
}

Result<void> MessageFilesAsUser::remove(const std::string& path)
{
    return runAsSender("remove", path, [&] { return m_own.remove(path); });
}

} // namespace vz::platform

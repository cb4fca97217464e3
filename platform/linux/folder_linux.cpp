// Linux adapter for the folders and files a scan holds open (common/folder.h).
#include "common/folder.h"

#include "platform/linux/descriptor_io.h"
#include "platform/linux/kept_by_root.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace vz::files {

using platform::UniqueFd;
using platform::copyAll;
using platform::writeAll;

namespace {

// What marks createFile's temporary files: ".<name>.part-<pid>".
constexpr const char* PartMarker = ".part-";

// System calls need a null-terminated string, and a string_view need not end in one, so each name
// is copied before use.
std::string str(std::string_view s) { return std::string(s); }

// Gives the inode change time in nanoseconds, so that two times within the same second still
// differ. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
std::int64_t changedNsOf(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The device and inode pair names a file apart from any of its names. Comparing these pairs is how
// removeFile, moveFile, locateHeldFile and openNamedFile tell that an entry still is the held
// file.
FileIdentity identityOf(const struct stat& st)
{
    return { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
}

// What a "/proc/self/fd/<n>" name leads to: the open file's real path.
Result<std::string> linkTarget(const std::string& link)
{
    // readlink does not add a terminator and silently cuts off a target that does not fit, so the
    // returned length is what sizes the string.
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0)
            return Error::fromErrno("readlink", errno, link);
        // A length equal to the buffer size may be a cut-off target. With a 4096-byte buffer and n
        // == 4096, the buffer grows to 8192 and the call is made again; only n < size is taken as
        // whole.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2); // deeper than PATH_MAX: the kernel still answers
    }
}

} // namespace

// Every "not the file that was tested" outcome in this file carries the EntryChanged code: an
// entry swapped or removed before a remove or move, a name that no longer leads to the held file,
// or an entry that is not a regular file. This tests for that code alone.
bool isEntryChanged(const Error& error)
{
    return error.code == EntryChanged;
}

HeldFile::HeldFile(int descriptor, FileIdentity identity, std::uint64_t size, std::int64_t changedNs, std::uint32_t owner)
    : m_descriptor(descriptor)
    , m_identity(identity)
    , m_size(size)
    , m_changedNs(changedNs)
    , m_owner(owner)
{
}

HeldFile::~HeldFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

// The moved-from object gets descriptor -1, so its destructor closes nothing and the descriptor is
// closed exactly once.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_identity(other.m_identity)
    , m_size(other.m_size)
    , m_changedNs(other.m_changedNs)
    , m_owner(other.m_owner)
{
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        // The descriptor held before is closed before the other's is taken, so that one is not
        // leaked.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_identity = other.m_identity;
        m_size = other.m_size;
        m_changedNs = other.m_changedNs;
        m_owner = other.m_owner;
    }
    return *this;
}

std::string HeldFile::shortPath() const
{
    // Opening this path gives a new, separate open of the same inode, even after the file has been
    // renamed or unlinked. readFile and copyInto read through such a path, so the held
    // descriptor's offset is never moved.
    return "/proc/self/fd/" + std::to_string(m_descriptor);
}

Result<std::string> HeldFile::currentName() const
{
    return linkTarget(shortPath());
}

Result<void> HeldFile::makePrivate() const
{
    // fchmod acts on the held inode itself, not on whatever a name may lead to now.
    if (::fchmod(m_descriptor, 0600) != 0)
        return Error::fromErrno("fchmod", errno, shortPath());
    return Success {};
}

bool HeldFile::keptByRoot() const
{
    struct stat status {};
    // If fstat fails, the answer is false; the content is never taken as kept by root on a failed
    // look.
    return ::fstat(m_descriptor, &status) == 0 && platform::contentKeptByRoot(m_descriptor, status);
}

Folder::Folder(int descriptor, FileIdentity identity)
    : m_descriptor(descriptor)
    , m_identity(identity)
{
}

Folder::~Folder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

Folder::Folder(Folder&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_identity(other.m_identity)
{
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_identity = other.m_identity;
    }
    return *this;
}

Result<Folder> Folder::open(std::string_view path)
{
    std::string p = str(path);
    // With O_DIRECTORY, a path that is not a folder fails here, and the identity comes from the
    // opened descriptor, so it describes what was actually opened.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("open", errno, p);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, p);
    return Folder(fd.release(), identityOf(st));
}

Result<std::string> Folder::realPath() const
{
    return linkTarget("/proc/self/fd/" + std::to_string(m_descriptor));
}

Result<std::vector<DirectoryEntry>> Folder::entries() const
{
    // The stream gets a descriptor of its own, so closing it leaves this one open.
    int dup = ::openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0)
        return Error::fromErrno("openat", errno, ".");
    // On success the DIR stream owns dup; only on failure must it be closed by hand.
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        int e = errno;
        ::close(dup);
        return Error::fromErrno("fdopendir", e, ".");
    }
    return platform::readEntries(dir, ".");
}

Result<Folder> Folder::openSubfolder(std::string_view name, FollowLinks follow) const
{
    std::string n = str(name);
    // Without following, a link as the last part of the name is refused rather than entered. Links
    // earlier in the name are still followed.
    const int noFollow = follow == FollowLinks::Yes ? 0 : O_NOFOLLOW;
    UniqueFd fd(::openat(m_descriptor, n.c_str(), O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("openat", errno, n);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, n);
    return Folder(fd.release(), identityOf(st));
}

Result<HeldFile> Folder::openFile(std::string_view name, FollowLinks follow) const
{
    std::string n = str(name);
    // O_NONBLOCK: an entry that became a FIFO must not hang the scan; O_NOFOLLOW: an
    // entry that became a link is refused (ELOOP), never followed.
    const int noFollow = follow == FollowLinks::Yes ? 0 : O_NOFOLLOW;
    UniqueFd fd(::openat(m_descriptor, n.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("openat", errno, n);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, n);
    // The type is taken from the opened descriptor, not from an earlier directory listing. A
    // directory, device or FIFO found here is reported as EntryChanged.
    if (!S_ISREG(st.st_mode))
        return Error::fromErrno("openat", EntryChanged, n);
    return HeldFile(fd.release(), identityOf(st), static_cast<std::uint64_t>(st.st_size), changedNsOf(st), st.st_uid);
}

Result<FileStatus> Folder::entryStatus(std::string_view name, FollowLinks follow) const
{
    std::string n = str(name);
    struct stat st;
    // With FollowLinks::No, a link reports its own status, not that of its target.
    if (::fstatat(m_descriptor, n.c_str(), &st, follow == FollowLinks::Yes ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Error::fromErrno("fstatat", errno, n);
    return platform::statusOf(st);
}

Result<std::uint64_t> Folder::fileSystemType() const
{
    struct statfs fs {};
    if (::fstatfs(m_descriptor, &fs) != 0)
        return Error::fromErrno("fstatfs", errno, ".");
    // The value is first cast to the unsigned type of the same width, so a magic number with its
    // top bit set keeps its bits instead of being sign-extended to 64 bits.
    return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<decltype(fs.f_type)>>(fs.f_type));
}

Result<FileIdentity> Folder::entryIdentity(std::string_view name) const
{
    std::string n = str(name);
    struct stat st;
    // A link is never followed here, so the identity always belongs to the entry itself.
    if (::fstatat(m_descriptor, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::fromErrno("fstatat", errno, n);
    return identityOf(st);
}

Result<void> Folder::removeFile(std::string_view name, const HeldFile& expected) const
{
    std::string n = str(name);
    auto now = entryIdentity(n);
    // A name that is gone counts as a changed entry; other lookup errors pass through unchanged.
    if (!now)
        return now.error().code == ENOENT ? Error::fromErrno("unlinkat", EntryChanged, n) : now.error();
    if (!(*now == expected.identity()))
        return Error::fromErrno("unlinkat", EntryChanged, n);
    // Between the look and the unlink only a writer of this very folder can swap the
    // entry, and what it swaps in is then only unlinked here (never followed).
    if (::unlinkat(m_descriptor, n.c_str(), 0) != 0)
        return Error::fromErrno("unlinkat", errno, n);
    return Success {};
}

Result<void> Folder::moveFile(std::string_view name, const HeldFile& expected, const Folder& to, std::string_view toName) const
{
    std::string n = str(name), t = str(toName);
    auto now = entryIdentity(n);
    if (!now)
        return now.error().code == ENOENT ? Error::fromErrno("renameat2", EntryChanged, n) : now.error();
    if (!(*now == expected.identity()))
        return Error::fromErrno("renameat2", EntryChanged, n);
    // RENAME_NOREPLACE makes an existing target name fail with EEXIST instead of being
    // overwritten.
    if (::renameat2(m_descriptor, n.c_str(), to.m_descriptor, t.c_str(), RENAME_NOREPLACE) == 0) {
        // What arrived must be what was tested; an entry swapped in between the look
        // and the rename goes back where it came from.
        auto moved = to.entryIdentity(t);
        if (moved && *moved == expected.identity())
            return Success {};
        // The rollback is also NOREPLACE. If the source name was taken in the meantime, the moved
        // entry stays at the target, and this step's errno is returned.
        if (::renameat2(to.m_descriptor, t.c_str(), m_descriptor, n.c_str(), RENAME_NOREPLACE) != 0)
            return Error::fromErrno("renameat2", errno, t);
        return Error::fromErrno("renameat2", EntryChanged, n);
    }
    int err = errno;
    if (err != EXDEV)
        return Error::fromErrno("renameat2", err, n + " -> " + t);

    // Another file system: copy the tested file itself, then remove its entry only
    // while it still is that file. The copy is a new file: callers that go on with it
    // open it in its new folder.
    if (auto copied = to.copyInto(expected, t); !copied)
        return copied.error();
    // The source is removed only if its entry still matches. If that fails, the fresh copy is
    // unlinked again, so a failed move never leaves two copies.
    if (auto r = removeFile(n, expected); !r) {
        ::unlinkat(to.m_descriptor, t.c_str(), 0);
        return r.error();
    }
    return Success {};
}

Result<void> Folder::copyInto(const HeldFile& file, std::string_view toName, Access access) const
{
    std::string t = str(toName);
    // Read through a descriptor of its own, so the held one's offset stays where it is.
    std::string source = file.shortPath();
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return Error::fromErrno("open", errno, source);
    // O_EXCL fails if toName already exists, and mode 0600 keeps the file owner-only while it is
    // being filled.
    UniqueFd out(::openat(m_descriptor, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return Error::fromErrno("openat", errno, t);
    // After out is created, every failure unlinks the partial copy by name before returning.
    auto fail = [&](Error e) -> Result<void> {
        ::unlinkat(m_descriptor, t.c_str(), 0);
        return e;
    };
    if (auto r = copyAll(in.get(), out.get(), t); !r)
        return fail(r.error());
    // The copy keeps the file's access; it was owner-only while filled.
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return fail(Error::fromErrno("fstat", errno, source));
    // Access::Same keeps the setuid, setgid and sticky bits. Otherwise only the sticky bit and the
    // permission bits survive: a source at 04755 becomes 04755 or 0755.
    const mode_t kept = access == Access::Same ? 07777 : 01777;
    if (::fchmod(out.get(), st.st_mode & kept) != 0)
        return fail(Error::fromErrno("fchmod", errno, t));
    // The data is flushed and close is checked, so a write error reported late still removes the
    // copy rather than leaving a short file behind.
    if (::fsync(out.get()) != 0)
        return fail(Error::fromErrno("fsync", errno, t));
    if (::close(out.release()) != 0)
        return fail(Error::fromErrno("close", errno, t));
    return Success {};
}

Result<void> Folder::renameEntry(std::string_view from, std::string_view to) const
{
    std::string f = str(from), t = str(to);
    // If the target name exists, this fails with EEXIST rather than replacing it.
    if (::renameat2(m_descriptor, f.c_str(), m_descriptor, t.c_str(), RENAME_NOREPLACE) != 0)
        return Error::fromErrno("renameat2", errno, f + " -> " + t);
    return Success {};
}

Result<void> Folder::removeEntry(std::string_view name) const
{
    std::string n = str(name);
    if (::unlinkat(m_descriptor, n.c_str(), 0) != 0)
        return Error::fromErrno("unlinkat", errno, n);
    return Success {};
}

Result<void> Folder::createFile(std::string_view name, std::string_view content) const
{
    std::string n = str(name);
    // For name "state" and pid 4321, the part file is ".state.part-4321". The leading dot and the
    // marker are what removeLeftPartFiles looks for.
    const std::string part = "." + n + PartMarker + std::to_string(::getpid());
    // O_TRUNC empties a part file left by an earlier call from the same pid before it is reused.
    UniqueFd fd(::openat(m_descriptor, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Error::fromErrno("openat", errno, part);
    auto fail = [&](Error e) -> Result<void> {
        ::unlinkat(m_descriptor, part.c_str(), 0);
        return e;
    };
    if (auto r = writeAll(fd.get(), content, part); !r)
        return fail(r.error());
    if (::fsync(fd.get()) != 0)
        return fail(Error::fromErrno("fsync", errno, part));
    // Content is written, flushed and closed before it gets its real name. Any failure up to the
    // link unlinks the part file, so the name appears complete or not at all.
    if (::close(fd.release()) != 0)
        return fail(Error::fromErrno("close", errno, part));
    // A link never replaces: the name taken by another (EEXIST) is the caller's answer.
    if (::linkat(m_descriptor, part.c_str(), m_descriptor, n.c_str(), 0) != 0)
        return fail(Error::fromErrno("linkat", errno, n));
    // Once the link has succeeded, the new file exists in full, so a failure to drop the part name
    // does not fail the call.
    Result<void> dropped = Success {};
    if (::unlinkat(m_descriptor, part.c_str(), 0) != 0)
        dropped = Error::fromErrno("unlinkat", errno, part);
    ignoreError(std::move(dropped), "a part file left beside its whole copy is removed by removeLeftPartFiles");
    return Success {};
}

// Returns how many part files were unlinked. It returns 0 when the folder cannot be listed.
int Folder::removeLeftPartFiles(std::chrono::seconds age) const
{
    auto list = entries();
    if (!list)
        return 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    int removed = 0;
    for (const auto& e : *list) {
        // Only regular entries named ".<something>" that contain the marker are considered.
        if (e.kind != FileKind::Regular || e.name.size() < 2 || e.name[0] != '.' || e.name.find(PartMarker) == std::string::npos)
            continue;
        struct stat st;
        // The entry is looked at again without following links, because the listing's kind may be
        // out of date.
        if (::fstatat(m_descriptor, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The writer is gone (its pid ends the name), or it has had its moment long ago.
        const std::string pidText = e.name.substr(e.name.rfind(PartMarker) + std::strlen(PartMarker));
        char* end = nullptr;
        const long pid = std::strtol(pidText.c_str(), &end, 10);
        // The writer counts as gone only when the whole tail parses as a positive pid and kill
        // with signal 0 reports ESRCH. A live process, or one this process may not signal, keeps
        // the file until it is old enough.
        const bool writerGone = !pidText.empty() && *end == '\0' && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        // The age is measured from the modification time in whole seconds. With age at 60s, an
        // 80s-old file is removed even if its writer lives; a 30s-old file is removed only if its
        // writer is gone.
        if (!writerGone && now - std::chrono::seconds(st.st_mtim.tv_sec) < age)
            continue; // maybe a createFile at work
        removed += ::unlinkat(m_descriptor, e.name.c_str(), 0) == 0;
    }
    return removed;
}

Result<std::string> Folder::readFile(std::string_view name, std::uint64_t limit) const
{
    auto held = openFile(name);
    if (!held)
        return held.error();
    // The limit is checked against the size recorded at open, so an oversized file is refused
    // before any buffer is allocated.
    if (held->size() > limit)
        return Error::fromErrno("read", EFBIG, str(name));
    UniqueFd fd(::open(held->shortPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("open", errno, str(name));
    std::string data(static_cast<std::size_t>(held->size()), '\0');
    std::size_t got = 0;
    // The read stops at end of file, so a file that shrank comes back shorter. It stops at the
    // recorded size, so a file that grew comes back cut to that size.
    while (got < data.size()) {
        ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Error::fromErrno("read", errno, str(name));
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    data.resize(got);
    return data;
}

Result<HeldFile> openUnnamedFile(std::string_view path)
{
    std::string p = str(path);
    // Unlike openFile, links in the path are followed. O_NONBLOCK keeps a FIFO from blocking the
    // open; such a file is then refused by the regular-file check.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return Error::fromErrno("open", errno, p);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, p);
    if (!S_ISREG(st.st_mode))
        return Error::fromErrno("open", EntryChanged, p);
    return HeldFile(fd.release(), identityOf(st), static_cast<std::uint64_t>(st.st_size), changedNsOf(st), st.st_uid);
}

Result<HeldFile> holdDescriptor(int descriptor)
{
    // The descriptor passes into a UniqueFd, and only a success hands it on to the returned
    // HeldFile.
    UniqueFd fd(descriptor);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, "descriptor " + std::to_string(descriptor));
    if (!S_ISREG(st.st_mode))
        return Error::fromErrno("fstat", EntryChanged, "descriptor " + std::to_string(descriptor));
    return HeldFile(fd.release(), identityOf(st), static_cast<std::uint64_t>(st.st_size), changedNsOf(st), st.st_uid);
}

Result<FileLocation> locateHeldFile(const HeldFile& file)
{
    auto real = linkTarget(file.shortPath());
    if (!real)
        return real.error();
    // The kernel names an unlinked file, and one reached through a mount this
    // namespace lacks, by something no lookup leads back to.
    if (real->empty() || real->front() != '/')
        return Error::fromErrno("locate", ENOENT, *real);
    auto slash = real->rfind('/');
    if (slash + 1 >= real->size())
        return Error::fromErrno("locate", ENOENT, *real);
    // "/var/log/a" splits into folder "/var/log" and name "a"; "/a" splits into "/" and "a".
    std::string folderPath = slash == 0 ? std::string("/") : real->substr(0, slash);
    auto folder = Folder::open(folderPath);
    if (!folder)
        return folder.error();
    std::string name = real->substr(slash + 1);
    auto entry = folder->entryIdentity(name);
    // A name that now leads to another file, or to none, is reported as ENOENT, so a FileLocation
    // always names the held file.
    if (!entry || *entry != file.identity())
        return Error::fromErrno("locate", ENOENT, *real);
    return FileLocation { std::move(*folder), std::move(name), std::move(*real) };
}

Result<NamedFile> openNamedFile(std::string_view path)
{
    std::string p = str(path);
    auto file = openUnnamedFile(p);
    if (!file)
        return file.error();
    // The folder and name come from the opened file itself, not from the path given, so links and
    // relative parts in the path are already resolved.
    auto real = linkTarget(file->shortPath());
    if (!real)
        return real.error();
    auto slash = real->rfind('/');
    if (slash == std::string::npos || slash + 1 >= real->size())
        return Error::fromErrno("open", ENOENT, *real);
    std::string folderPath = slash == 0 ? std::string("/") : real->substr(0, slash);
    auto folder = Folder::open(folderPath);
    if (!folder)
        return folder.error();
    NamedFile named { std::move(*folder), real->substr(slash + 1), *real, std::move(*file) };
    // The folder's entry must be the file that was opened, else a swap came between.
    auto entry = named.folder.entryIdentity(named.name);
    // The entry is compared only after the folder has been opened. Without this check, a rename
    // between the open and the folder lookup could pair the file with a name that leads elsewhere.
    if (!entry || !(*entry == named.file.identity()))
        return Error::fromErrno("open", EntryChanged, p);
    return named;
}

} // namespace vz::files

#include "platform/instance/shared_instance_section.h"

#include "common/environment.h"
#include "common/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

constexpr mode_t SectionMode = 0600;
// Each round may meet a newcomer's object made between two steps.
constexpr int OpenAttempts = 4;

// Whether an opened object may serve as this user's section: a plain object of this
// user that nobody else may open. Its descriptor is what is checked, never its name.
bool ownSection(int fd, std::string& why)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::string("fstat: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a plain object";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "it belongs to uid " + std::to_string(st.st_uid);
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        // Another user may hold it open already: a chmod now would not shut them out.
        why = text::format("other users may open it (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    return true;
}

// Opens the user's existing section, or makes it (mode 0600, never through a link).
// `openName` opens the section's name with the flags given (-1 with errno).
Result<UniqueFd> openOwned(const std::function<int(int flags)>& openName, const std::string& shown)
{
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        // Without O_CREAT first: in a sticky folder the kernel may refuse O_CREAT on
        // another user's existing file even to root, and nothing is made by accident.
        UniqueFd fd(openName(O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        bool made = false;
        if (!fd.valid() && errno == ENOENT) {
            fd = UniqueFd(openName(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid() && errno == EEXIST)
                continue; // made by someone else in between: look at it again
            made = fd.valid();
        }
        if (!fd.valid())
            return Error::fromErrno("open", errno, shown);
        // The umask may have narrowed the mode: the owner needs both bits.
        if (made && ::fchmod(fd.get(), SectionMode) != 0)
            return Error::fromErrno("fchmod", errno, shown);
        std::string why;
        if (!ownSection(fd.get(), why))
            return Error::withText("open", shown + " is not trusted: " + why);
        return fd;
    }
    return Error::fromErrno("open", EAGAIN, shown);
}

std::string leafOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string SharedInstanceSection::nameFor(std::uint32_t uid)
{
    return "QelAvGUI-" + std::to_string(uid);
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::open()
{
    if (!environment::variable(environment::RuntimeDirVariable).empty())
        return openInFolder(environment::runtimeFolder());
    const std::string name = "/" + nameFor(::geteuid());
    auto fd = openOwned([&](int flags) { return ::shm_open(name.c_str(), flags, SectionMode); }, name);
    if (!fd)
        return fd.error();
    return map(std::move(*fd));
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::openInFolder(const std::string& folder)
{
    return openFile(folder + "/" + nameFor(::geteuid()));
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::openFile(const std::string& path)
{
    // The folder is held by its descriptor, so every step acts on the same folder.
    const std::string folder = folderOf(path);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return Error::fromErrno("open", errno, folder);
    const std::string leaf = leafOf(path);
    auto fd = openOwned([&](int flags) { return ::openat(dir.get(), leaf.c_str(), flags, SectionMode); }, path);
    if (!fd)
        return fd.error();
    return map(std::move(*fd));
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::map(UniqueFd fd)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("fstat", errno, "instance section");
    if (static_cast<std::size_t>(st.st_size) < InstanceSection::Size
        && ::ftruncate(fd.get(), static_cast<off_t>(InstanceSection::Size)) != 0)
        return Error::fromErrno("ftruncate", errno, "instance section");
    void* bytes = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (bytes == MAP_FAILED)
        return Error::fromErrno("mmap", errno, "instance section");
    return std::unique_ptr<SharedInstanceSection>(new SharedInstanceSection(std::move(fd), static_cast<unsigned char*>(bytes)));
}

SharedInstanceSection::~SharedInstanceSection()
{
    ::munmap(m_bytes, Size);
}

std::uint32_t SharedInstanceSection::windowHandle() const
{
    // Offset 0 is aligned (the mapping starts on a page), so the word is read whole.
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_bytes)).load();
}

void SharedInstanceSection::setWindowHandle(std::uint32_t handle)
{
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_bytes)).store(handle);
}

std::string SharedInstanceSection::commandLine() const
{
    // Whoever wrote these bytes: read no further than the field, zero or not.
    char copy[CommandLineBytes];
    std::memcpy(copy, m_bytes + 4, CommandLineBytes);
    return std::string(copy, ::strnlen(copy, CommandLineBytes - 1));
}

void SharedInstanceSection::setCommandLine(std::string_view text)
{
    std::string fitted = fitCommandLine(text);
    std::memset(m_bytes + 4, 0, CommandLineBytes);
    std::memcpy(m_bytes + 4, fitted.data(), fitted.size());
}

} // namespace vz::platform

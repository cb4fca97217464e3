#include "platform/instance/shared_instance_section.h"

#include "common/environment.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Whoever made the section, it stays open to everyone (a null access list): the
// creator's umask must not narrow it.
Result<void> openToEveryone(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error::fromErrno("fstat", errno, "instance section");
    if (!S_ISREG(st.st_mode))
        return Error::withText("fstat", "the instance section is not a plain object");
    if ((st.st_mode & 0777) != 0666 && st.st_uid == ::geteuid() && ::fchmod(fd, 0666) != 0)
        return Error::fromErrno("fchmod", errno, "instance section");
    if (static_cast<std::size_t>(st.st_size) < InstanceSection::Size
        && ::ftruncate(fd, static_cast<off_t>(InstanceSection::Size)) != 0)
        return Error::fromErrno("ftruncate", errno, "instance section");
    return Success {};
}

} // namespace

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::open()
{
    if (!environment::variable(environment::RuntimeDirVariable).empty())
        return openFile(environment::runtimeFolder() + "/QelAvGUI");
    UniqueFd fd(::shm_open(SharedMemoryName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        return Error::fromErrno("shm_open", errno, SharedMemoryName);
    return map(std::move(fd));
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::openFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        return Error::fromErrno("open", errno, path);
    return map(std::move(fd));
}

Result<std::unique_ptr<SharedInstanceSection>> SharedInstanceSection::map(UniqueFd fd)
{
    if (auto opened = openToEveryone(fd.get()); !opened)
        return opened.error();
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
    // Anyone may have written these bytes: read no further than the field, zero or not.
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

/*
 * Opens a path only when it names a regular file, classifies an already open descriptor by the
 * engine's error codes, and reads an exact byte range into a string or into a FileBytes mapping.
 * On any failure openRegularFile closes the descriptor and keeps the errno in error. Both
 * readExactly loops use pread at an absolute offset, so the descriptor's own position is neither
 * used nor moved.
 */
#include "outside/savapi/regular_file.h"

#include "outside/savapi/ave_module.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::savapi {

RegularFile openRegularFile(const std::string& path)
{
    RegularFile file;
    // O_NONBLOCK: opening a pipe without a writer would wait for ever; on a regular
    // file it changes nothing.
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd.valid()) {
        file.error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) {
        file.error = errno;
        file.fd.reset();
        return file;
    }
    // The check is on the descriptor already opened, not the path again, so the file checked is
    // the file later read.
    if (!S_ISREG(st.st_mode)) {
        file.error = EINVAL;
        file.fd.reset();
        return file;
    }
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::optional<Untestable> untestable(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Untestable { code::NotOpened, errno };
    // Folders are checked before the general non-regular case so they get ReadError with EISDIR
    // rather than NotOpened.
    if (S_ISDIR(st.st_mode))
        return Untestable { code::ReadError, EISDIR };
    if (!S_ISREG(st.st_mode))
        return Untestable { code::NotOpened, EINVAL };
    return std::nullopt;
}

bool readExactly(int fd, std::uint64_t offset, std::size_t count, std::string& out, int& error)
{
    error = 0;
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        // n == 0 is end of file before count: error stays 0 and out shrinks to the bytes actually
        // read.
        if (n <= 0) {
            out.resize(done);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FileBytes::release()
{
    // m_mapped, not m_size, is unmapped: after a short read m_size is smaller than the mapping.
    if (m_data)
        ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

bool readExactly(int fd, std::uint64_t offset, std::size_t count, FileBytes& out, int& error)
{
    error = 0;
    // Any earlier mapping is released first; a zero count then succeeds without mapping anything.
    out.release();
    if (count == 0)
        return true;
    const std::size_t mapped = count;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc(); // as a string of that size would

    out.m_data = static_cast<char*>(memory);
    out.m_mapped = mapped;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out.m_data + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0) {
            // The mapping stays with out after a failed read; only the first done bytes are
            // visible through view().
            out.m_size = done;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    out.m_size = count;
    return true;
}

} // namespace vz::savapi

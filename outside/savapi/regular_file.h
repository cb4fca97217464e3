#pragma once

#include "platform/linux/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::savapi {

// A file opened for reading that is known to be a regular file of a known size.
struct RegularFile {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
    int error = 0; // the errno when it is not open; EINVAL when it is no regular file

    bool valid() const { return fd.valid(); }
};

// Opens path for reading and keeps it only when it is a regular file. The open never
// waits for a writer of a pipe or a device's answer, so a definitions file, settings
// file or module replaced by a pipe or a link to a device fails at once.
RegularFile openRegularFile(const std::string& path);

// Why the open descriptor fd is no file to test, as the engine's error code and its
// errno: a read error (EISDIR) for a folder, "not opened" for anything else that is no
// regular file (EINVAL: a pipe or a device never ends) or whose status cannot be read.
// Nothing for a regular file.
struct Untestable {
    std::uint16_t errorCode = 0;
    int detail = 0;
};
std::optional<Untestable> untestable(int fd);

// Reads exactly count bytes from offset into out. On failure error holds the errno,
// or 0 when the file ends before count bytes.
bool readExactly(int fd, std::uint64_t offset, std::size_t count, std::string& out, int& error);

// Memory for the bytes of a large file: mapped on its own, never filled with zeros
// before the file's bytes fill it, and handed back to the system whole when released.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes() { release(); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::string_view view() const { return { m_data, m_size }; }
    std::size_t size() const { return m_size; }
    void release();

private:
    friend bool readExactly(int fd, std::uint64_t offset, std::size_t count, FileBytes& out, int& error);
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;
};

// readExactly into FileBytes; std::bad_alloc when the memory cannot be had.
bool readExactly(int fd, std::uint64_t offset, std::size_t count, FileBytes& out, int& error);

} // namespace vz::savapi

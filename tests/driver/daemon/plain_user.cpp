// What a plain local user does to a file the guard has seen, run as that user:
//   plain_user UID read|run|load PATH
//       exit 0: the file was read, ran (and exited 0) or loaded; 10: the open was
//       refused (EPERM); 11: any other failure
//   plain_user UID write-mmap|write-aio|write-aio-direct|write-uring|write-uring-iopoll PATH SOURCE
//       writes SOURCE's bytes over PATH (of the same size) by that means, through no
//       write(2): exit 0 done, 12 the means is not had here, 11 failure
//   plain_user UID rename-read|link-read PATH NEWPATH
//       gives the file the new name and reads it by that name at once: as read
//   plain_user UID elf-race PATH PLAIN ELF ROUNDS
//       ROUNDS times: makes PATH anew with PLAIN's bytes, opens PATH in a child while
//       writing ELF's bytes over it (an ELF over a file just found to be none), then
//       loads PATH in a child; exits with the count of loads that succeeded (at most
//       200)
//   plain_user UID hold-mmap PATH SOURCE
//       maps PATH for writing and says "mapped"; at a line on its input writes SOURCE's
//       bytes through the mapping and says "written"; at the next line (or the end of
//       its input) lets go of the mapping and exits
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/aio_abi.h>
#include <liburing.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 10;
constexpr int kFailed = 11;
constexpr int kNotHad = 12;

int failure(int error)
{
    return error == EPERM ? kRefused : kFailed;
}

std::vector<char> contentOf(const char* path)
{
    std::vector<char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// A buffer fit for O_DIRECT.
void* aligned(const std::vector<char>& bytes, size_t& length)
{
    length = (bytes.size() + 4095) / 4096 * 4096;
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, 4096, length) != 0)
        return nullptr;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

int readFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    return kDone;
}

int runFile(const char* path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(path, path, static_cast<char*>(nullptr));
        ::_exit(errno == EPERM ? 126 : 127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return kRefused;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kDone : kFailed;
}

int loadFile(const char* path)
{
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return why != nullptr && std::strstr(why, "Operation not permitted") != nullptr ? kRefused : kFailed;
    }
    ::dlclose(library);
    return kDone;
}

int writeMapped(const char* path, const std::vector<char>& bytes)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    void* map = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return kFailed;
    std::memcpy(map, bytes.data(), bytes.size());
    ::msync(map, bytes.size(), MS_SYNC);
    ::munmap(map, bytes.size());
    ::close(fd);
    return kDone;
}

int writeAio(const char* path, const std::vector<char>& bytes, bool direct)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0)
        return errno == EINVAL ? kNotHad : failure(errno);
    size_t length = bytes.size();
    void* buffer = aligned(bytes, length);
    if (!direct)
        length = bytes.size();
    aio_context_t context = 0;
    if (::syscall(SYS_io_setup, 1, &context) != 0)
        return kNotHad;
    iocb request {};
    request.aio_fildes = static_cast<std::uint32_t>(fd);
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_buf = reinterpret_cast<std::uint64_t>(buffer);
    request.aio_nbytes = length;
    iocb* requests[1] = { &request };
    if (::syscall(SYS_io_submit, context, 1, requests) != 1)
        return errno == EINVAL ? kNotHad : kFailed;
    io_event done {};
    if (::syscall(SYS_io_getevents, context, 1, 1, &done, nullptr) != 1 || done.res < 0)
        return done.res == -EINVAL ? kNotHad : kFailed;
    ::syscall(SYS_io_destroy, context);
    ::close(fd);
    return kDone;
}

int writeUring(const char* path, const std::vector<char>& bytes, bool polled)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | (polled ? O_DIRECT : 0));
    if (fd < 0)
        return errno == EINVAL ? kNotHad : failure(errno);
    size_t length = bytes.size();
    void* buffer = aligned(bytes, length);
    if (!polled)
        length = bytes.size();
    io_uring ring {};
    if (io_uring_queue_init(4, &ring, polled ? IORING_SETUP_IOPOLL : 0) != 0)
        return kNotHad;
    io_uring_sqe* entry = io_uring_get_sqe(&ring);
    io_uring_prep_write(entry, fd, buffer, static_cast<unsigned>(length), 0);
    if (io_uring_submit(&ring) != 1)
        return kFailed;
    io_uring_cqe* completion = nullptr;
    if (io_uring_wait_cqe(&ring, &completion) != 0)
        return kFailed;
    const int result = completion->res;
    io_uring_cqe_seen(&ring, completion);
    io_uring_queue_exit(&ring);
    ::close(fd);
    if (result == -EOPNOTSUPP || result == -EINVAL)
        return kNotHad;
    return result < 0 ? kFailed : kDone;
}

int renameAndRead(const char* path, const char* newPath, bool link)
{
    if ((link ? ::link(path, newPath) : ::rename(path, newPath)) != 0)
        return kFailed;
    return readFile(newPath);
}

bool overwrite(const char* path, const std::vector<char>& bytes)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

int elfRace(const char* path, const std::vector<char>& plain, const std::vector<char>& elf, int rounds)
{
    int loaded = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new file each round: the one refused last round stays refused.
        ::unlink(path);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && ::write(fd, plain.data(), plain.size()) == static_cast<ssize_t>(plain.size());
        if (fd >= 0)
            ::close(fd);
        if (!made) {
            std::fprintf(stderr, "plain_user: %s: %s\n", path, std::strerror(errno));
            return kFailed;
        }
        const pid_t reader = ::fork();
        if (reader == 0)
            ::_exit(readFile(path));
        // A little later each round: the write lands anywhere in the guard's look at
        // the open.
        for (int spin = 0; spin < (round % 64) * 400; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!overwrite(path, elf)) {
            std::fprintf(stderr, "plain_user: %s: %s\n", path, std::strerror(errno));
            return kFailed;
        }
        ::waitpid(reader, nullptr, 0);
        const pid_t loader = ::fork();
        if (loader == 0)
            ::_exit(loadFile(path));
        int status = 0;
        ::waitpid(loader, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kDone)
            ++loaded;
    }
    return loaded > 200 ? 200 : loaded;
}

int holdMapped(const char* path, const std::vector<char>& bytes)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    void* map = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd); // the mapping holds the file open for writing on its own
    if (map == MAP_FAILED)
        return kFailed;
    // The first write comes before any verdict: later ones find the page written.
    static_cast<volatile char*>(map)[0] = static_cast<volatile char*>(map)[0];
    std::puts("mapped");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::memcpy(map, bytes.data(), bytes.size());
        std::puts("written");
        std::fflush(stdout);
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            // The end of the input says the same as a line.
        }
    }
    ::munmap(map, bytes.size());
    return kDone;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return kFailed;
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string action = argv[2];
    const char* path = argv[3];
    // The new content is read before the privileges go (it lies outside the guarded
    // file system, where the user need not reach it).
    const bool named = action == "rename-read" || action == "link-read";
    const std::vector<char> bytes = argc >= 5 && !named ? contentOf(argv[4]) : std::vector<char> {};
    const std::vector<char> elf = action == "elf-race" && argc >= 7 ? contentOf(argv[5]) : std::vector<char> {};
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        return kFailed;
    if (action == "read")
        return readFile(path);
    if (action == "run")
        return runFile(path);
    if (action == "load")
        return loadFile(path);
    if (action == "rename-read" || action == "link-read")
        return argc >= 5 ? renameAndRead(path, argv[4], action == "link-read") : kFailed;
    if (action == "elf-race") {
        if (elf.size() != bytes.size() || elf.empty()) {
            std::fprintf(stderr, "plain_user: the two contents differ in size (%zu, %zu)\n", bytes.size(), elf.size());
            return kFailed;
        }
        return elfRace(path, bytes, elf, std::atoi(argv[6]));
    }
    if (bytes.empty())
        return kFailed;
    if (action == "write-mmap")
        return writeMapped(path, bytes);
    if (action == "write-aio")
        return writeAio(path, bytes, false);
    if (action == "write-aio-direct")
        return writeAio(path, bytes, true);
    if (action == "write-uring")
        return writeUring(path, bytes, false);
    if (action == "write-uring-iopoll")
        return writeUring(path, bytes, true);
    if (action == "hold-mmap")
        return holdMapped(path, bytes);
    return kFailed;
}

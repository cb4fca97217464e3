// The guard's two sides for bench/guard/run.sh (not a test):
//   guard_bench opens N FILE...   opens and closes the files in turn N times; prints
//                                 the p50 and p99 of one open in microseconds
//   guard_bench letter ROOT       prints the drive letter of the mount at ROOT
//   guard_bench bare ROOT         the kernel's own share: a listener that marks the mount
//                                 at ROOT and allows every open at once, until SIGTERM
//   guard_bench answer SOCKET LETTER
//                                 a minimal service: switches the guard on for the
//                                 drive LETTER and answers every request "allow" at
//                                 once, until SIGTERM
//   guard_bench refusals N UID DIR
//                                 writes N new infected files into DIR (owned by UID)
//                                 and opens each as UID, one after the other; prints
//                                 the p50, p99 and longest time to its refusal in ms
//                                 and how many opens passed
//   guard_bench flood SOCKET SLOW GARBAGE
//                                 as the user it runs as: SLOW connections to SOCKET
//                                 that send a byte every half second, and GARBAGE
//                                 ones that send random bytes and start again, until
//                                 SIGTERM
#include "driver/control_codes.h"
#include "outside/savapi/engine_socket.h"
#include "platform/control_device/control_device_client.h"
#include "platform/drives/mount_table_drives.h"
#include "platform/linux/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <random>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vz;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> le32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

int opens(int count, const std::vector<std::string>& files)
{
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string& file = files[static_cast<std::size_t>(i) % files.size()];
        const auto start = Clock::now();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const auto end = Clock::now();
        if (fd < 0) {
            std::fprintf(stderr, "open %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
        ::close(fd);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%.2f %.2f\n", micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    return 0;
}

std::atomic<bool> g_stop { false };

// SIGTERM and SIGINT end the waits of the loops below (no restart of a blocked read).
void stopOnSignals()
{
    struct sigaction action {};
    action.sa_handler = [](int) { g_stop.store(true); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int answer(const std::string& socket, char letter)
{
    auto opened = platform::ControlDeviceClient::open(socket);
    if (!opened) {
        std::fprintf(stderr, "guard_bench: %s\n", opened.error().text().c_str());
        return 1;
    }
    platform::ControlDeviceClient client = std::move(*opened);
    std::vector<std::uint8_t> filter(sizeof(driver::DriverFilterRecord), 0);
    filter[0] = '*';
    platform::UniqueFd event(::eventfd(0, EFD_CLOEXEC));
    const int descriptors[] = { event.get() };
    const bool ready = client.call(driver::IOCTL_GUARD_SET_FILTER, filter, 0)
        && client.call(driver::IOCTL_GUARD_SET_DRIVES, le32(1u << (letter - 'A')), 4)
        && client.call(driver::IOCTL_GUARD_REGISTER_EVENTS, le32(1), 4, descriptors)
        && client.call(driver::IOCTL_GUARD_ON, {}, 0);
    if (!ready) {
        std::fputs("guard_bench: the guard did not come on\n", stderr);
        return 1;
    }
    stopOnSignals();
    std::puts("ready");
    std::fflush(stdout);
    const std::vector<std::uint8_t> tag(driver::kRequestBufferSize, 0);
    const std::vector<std::uint8_t> allow = le32(driver::kVerdictAllow);
    unsigned long answered = 0;
    while (!g_stop.load()) {
        pollfd readable { event.get(), POLLIN, 0 };
        if (::poll(&readable, 1, 100) != 1)
            continue;
        std::uint64_t count = 0;
        if (::read(event.get(), &count, sizeof count) != sizeof count)
            continue;
        if (!client.call(driver::IOCTL_GUARD_GET_REQUEST, tag, driver::kRequestBufferSize) || !client.call(driver::IOCTL_GUARD_ANSWER, allow, 0))
            break;
        ++answered;
    }
    std::fprintf(stderr, "guard_bench: answered %lu requests\n", answered);
    return 0;
}

int bare(const std::string& root)
{
    platform::UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!group.valid() || ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM, AT_FDCWD, root.c_str()) != 0) {
        std::fprintf(stderr, "guard_bench: fanotify: %s\n", std::strerror(errno));
        return 1;
    }
    stopOnSignals();
    std::puts("ready");
    std::fflush(stdout);
    std::vector<char> buffer(64 * 1024);
    while (!g_stop.load()) {
        const ssize_t got = ::read(group.get(), buffer.data(), buffer.size());
        if (got <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0)
                continue;
            const fanotify_response allow { event->fd, FAN_ALLOW };
            if (::write(group.get(), &allow, sizeof allow) != sizeof allow)
                std::perror("guard_bench: answer");
            ::close(event->fd);
        }
    }
    return 0;
}

// The standard antivirus test file, put together here so that this program is not
// itself taken for it.
std::string testVirus()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS" + "-TEST-FILE!$H+H*";
}

int refusals(int count, uid_t uid, const std::string& dir)
{
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/r" + std::to_string(i) + ".exe";
        const platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const std::string content = testVirus();
        if (!out.valid() || ::write(out.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()) || ::fchown(out.get(), uid, uid) != 0) {
            std::fprintf(stderr, "guard_bench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        files.push_back(path);
    }
    // The opens are the plain user's; the times come back through a pipe.
    int times[2];
    if (::pipe(times) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(times[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        for (const std::string& file : files) {
            const auto start = Clock::now();
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // A passed open counts negative.
            const double told = fd >= 0 ? -ms - 1 : ms;
            if (fd >= 0)
                ::close(fd);
            if (::write(times[1], &told, sizeof told) != sizeof told)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(times[1]);
    std::vector<double> refused;
    int passed = 0;
    double told = 0;
    while (::read(times[0], &told, sizeof told) == sizeof told) {
        if (told < 0)
            ++passed;
        else
            refused.push_back(told);
    }
    ::close(times[0]);
    ::waitpid(child, nullptr, 0);
    for (const std::string& file : files)
        ::unlink(file.c_str());
    if (refused.empty()) {
        std::printf("- - - %d\n", passed);
        return 0;
    }
    std::sort(refused.begin(), refused.end());
    std::printf("%.2f %.2f %.2f %d\n", refused[refused.size() / 2], refused[refused.size() * 99 / 100], refused.back(), passed);
    return 0;
}

int flood(const std::string& path, int slow, int garbage)
{
    stopOnSignals();
    std::vector<std::thread> senders;
    for (int i = 0; i < slow; ++i) {
        senders.emplace_back([&path] {
            platform::UniqueFd socket;
            while (!g_stop.load()) {
                if (!socket.valid())
                    socket = savapi::protocol::connectTo(path, 5);
                const char byte = 1;
                if (socket.valid() && ::send(socket.get(), &byte, 1, MSG_NOSIGNAL) != 1)
                    socket.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    for (int i = 0; i < garbage; ++i) {
        senders.emplace_back([&path, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            std::vector<char> bytes(4096);
            while (!g_stop.load()) {
                platform::UniqueFd socket = savapi::protocol::connectTo(path, 5);
                if (!socket.valid()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                for (char& b : bytes)
                    b = static_cast<char>(random());
                for (int n = 0; n < 16 && !g_stop.load(); ++n) {
                    if (::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                        break;
                }
            }
        });
    }
    std::puts("flooding");
    std::fflush(stdout);
    for (std::thread& sender : senders)
        sender.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "opens" && argc > 3)
        return opens(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "letter" && argc == 3) {
        for (const vz::Drive& drive : vz::platform::MountTableDrives().drives()) {
            if (drive.root == std::string(argv[2]) + "/") {
                std::printf("%c\n", drive.letter);
                return 0;
            }
        }
        return 1;
    }
    if (mode == "bare" && argc == 3)
        return bare(argv[2]);
    if (mode == "answer" && argc == 4)
        return answer(argv[2], argv[3][0]);
    if (mode == "refusals" && argc == 5)
        return refusals(std::atoi(argv[2]), static_cast<uid_t>(std::atoi(argv[3])), argv[4]);
    if (mode == "flood" && argc == 5)
        return flood(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fputs("usage: guard_bench opens N FILE... | letter ROOT | bare ROOT | answer SOCKET LETTER | refusals N UID DIR | flood SOCKET SLOW GARBAGE\n",
        stderr);
    return 2;
}

#pragma once

#include "driver/control_codes.h"
#include "platform/control_device/control_device_client.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/child_open.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vz::daemon::test {

using vz::test::ChildOpen;

using namespace std::chrono_literals;

// What the service reads of a request.
struct Request {
    std::string name;
    std::string processTag;
    std::uint32_t options = 0;
    // Asked for with the id form.
    std::uint32_t id = 0;
    std::uint32_t openerPid = 0;
    platform::UniqueFd file; // the file the program opened, as the daemon handed it over
};

// The real QelAVMon of build/appdir, started in the calling process's mount namespace,
// and the service's side of its control device: drives, filter, request event, guard.
class GuardWorld {
public:
    // `root` is a tmpfs of the caller's private mount namespace; only its drive is
    // ever watched.
    explicit GuardWorld(std::string root);
    ~GuardWorld();

    // Starts the daemon and waits for its control device.
    bool startDaemon();
    // Opens the control device and switches the guard on for the tmpfs's drive alone,
    // as the service does: version, filter "*", drives, request event, guard on.
    bool connect();
    void disconnect();
    // SIGTERM to the daemon; its exit status (or -1 if it had to be killed).
    int stopDaemon();
    // SIGKILL: the daemon ends without a word.
    void killDaemon();

    // The tmpfs's drive letter ('\0' when it has none).
    char letter() const { return m_letter; }
    // "X:\dir\a.exe" for root + "/dir/a.exe".
    std::string driveName(const std::string& below) const;
    const std::string& root() const { return m_root; }
    std::string path(const std::string& below) const { return m_root + below; }
    std::string daemonLog() const;
    // The inodes of the daemon's files marked as found clean (inode ignore marks of its
    // fanotify group, as the kernel lists them), and whether it still has marks on
    // whole file systems.
    std::vector<unsigned long> cleanMarkedInodes() const;
    bool hasFileSystemMarks() const;

    // Waits for the request event (and takes its count).
    bool waitForRequest(std::chrono::milliseconds limit = 5s);
    Request getRequest();
    std::uint32_t answer(std::int32_t verdict);
    // The calls that name their request; the status of each.
    Request getRequestWithId();
    std::uint32_t hold(std::uint32_t requestId);
    std::uint32_t answer(std::int32_t verdict, std::uint32_t requestId);
    Result<platform::ControlReply> call(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength, std::span<const int> descriptors = {});

    std::string socketPath() const;

private:
    std::string m_root;
    std::string m_runtime;
    char m_letter = 0;
    pid_t m_daemon = -1;
    std::optional<platform::ControlDeviceClient> m_client;
    platform::UniqueFd m_requestEvent;
};

// Writes a file of `size` bytes (or `content`) and returns its path.
std::string writeFile(const std::string& path, const std::string& content);

} // namespace vz::daemon::test

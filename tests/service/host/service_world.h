#pragma once

#include "tests/support/child_open.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vz::service::test {

using namespace std::chrono_literals;
using vz::test::ChildOpen;

// The standard test file every engine knows.
extern const char* const kTestVirus;

// An installation of the guard in the caller's private mount namespace: the programs
// and engine of build/appdir copied into `root`/app (its records its own), the
// registry's AppDir pointing there, and services defined in a folder of its own.
class ServiceWorld {
public:
    explicit ServiceWorld(std::string root);
    ~ServiceWorld();

    // Starts QelAVSrv (no argument) and waits until it guards.
    bool startService();
    // SIGTERM; the exit status, or -1 when it had to be killed.
    int stopService();
    // Waits for the service to end by itself; its exit status.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    pid_t servicePid() const { return m_service; }

    // Runs QelAVSrv with one argument to its end; its standard output.
    std::string runProgram(const std::string& argument);

    std::string app() const { return m_root + "/app/"; }
    std::string files() const { return m_root + "/files/"; }
    std::string serviceLog() const;
    // Lines of a record file of the installation ("index.dat", "viridx.dat").
    std::vector<std::string> recordLines(const std::string& name) const;
    int countLines(const std::string& name, const std::string& line) const;
    // Whether the service of that name (by its pid file) is alive.
    bool running(const std::string& service) const;
    // Its process by its pid file (0: none).
    pid_t pidOf(const std::string& service) const;
    // Whether it has ended within `limit` (a stop is asked for and then carried out).
    bool endsWithin(const std::string& service, std::chrono::milliseconds limit) const;

private:
    std::string m_root;
    std::string m_services;
    pid_t m_service = -1;
};

std::string readText(const std::string& path);
std::string writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
// For a ChildOpen: opens `path` for reading as the user `uid` (group `gid`, no others).
std::function<int()> openAs(std::string path, uid_t uid, gid_t gid);

} // namespace vz::service::test

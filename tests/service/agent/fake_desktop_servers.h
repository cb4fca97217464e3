#pragma once

#include <string>

namespace vz::test {

// What a desktop offers the agent on its session bus, played by the test in a process
// of its own (Qt may not be started in the test's process, which forks the agent):
//  - a notification server (org.freedesktop.Notifications) that logs each Notify call
//      notify<TAB>id<TAB>app<TAB>summary<TAB>body<TAB>actions|...<TAB>hint,...<TAB>urgency
//    (line ends in the body as "\n") and emits ActionInvoked when the test writes
//    "invoke ID KEY" to its command pipe;
//  - with `statusNotifierWatcher`, a tray host's watcher (org.kde.StatusNotifierWatcher)
//    that logs "sni SERVICE" for each item registered with it.
// "ready" is logged once everything is on the bus.
[[noreturn]] void runFakeDesktopServers(const std::string& busAddress, const std::string& logPath, int commandFd, bool statusNotifierWatcher);

} // namespace vz::test

#include "driver/daemon/guard_daemon.h"

#include "driver/control_codes.h"
#include "driver/daemon/control_request.h"
#include "driver/nt_status.h"
#include "platform/linux/engine_account.h"
#include "platform/linux/process_status.h"
#include "platform/processes/proc_process_users.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vz::daemon {

GuardDaemon::GuardDaemon(platform::GuardDrives& drives, std::unique_ptr<platform::FanotifyKernel> kernel)
    : m_kernel(std::move(kernel))
    , m_driver(*m_kernel, m_ticks)
    , m_drives(drives)
{
}

GuardDaemon::~GuardDaemon()
{
    stop();
}

Result<std::unique_ptr<GuardDaemon>> GuardDaemon::start(platform::GuardDrives& drives, const std::string& controlFolder,
    ServiceRestarter* restarter)
{
    auto kernel = platform::FanotifyKernel::create(drives);
    if (!kernel)
        return kernel.error();
    std::unique_ptr<GuardDaemon> daemon(new GuardDaemon(drives, std::move(*kernel)));
    daemon->m_restarter = restarter;
    const driver::NtStatus status = daemon->m_driver.start();
    if (!driver::isSuccess(status)) {
        char text[64];
        std::snprintf(text, sizeof text, "status 0x%08X", status);
        return Error::withText("driver start", text);
    }
    daemon->m_mountTable = platform::UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    daemon->m_wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    daemon->m_awayTimer = platform::UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!daemon->m_mountTable.valid() || !daemon->m_wake.valid() || !daemon->m_awayTimer.valid())
        return Error::fromErrno("open", errno, "/proc/self/mountinfo");
    auto server = platform::ControlDeviceServer::listen(controlFolder, platform::kControlDeviceName);
    if (!server)
        return server.error();
    daemon->m_server = std::make_unique<platform::ControlDeviceServer>(std::move(*server));
    daemon->m_drivesPath = controlFolder + "/drives";
    daemon->publishDrives();
    daemon->m_kernel->drivesChanged(drives.drives(), drives.unlettered());
    VZ_TRY(daemon->m_kernel->startEvents());
    daemon->m_mountWatcher = std::thread([raw = daemon.get()] { raw->watchMounts(); });
    VZ_TRY(daemon->m_server->start(*daemon));
    return daemon;
}

void GuardDaemon::stop()
{
    if (m_stopped.exchange(true))
        return;
    if (m_mountWatcher.joinable()) {
        const std::uint64_t one = 1;
        if (::write(m_wake.get(), &one, sizeof one) != sizeof one) {
            // The counter is already non-zero: the watcher wakes anyway.
        }
        m_mountWatcher.join();
    }
    if (m_server)
        m_server->stop();
    // Nobody will answer any more: held opens get the file system's result, then the
    // kernel lets whatever is still queued through when the group closes.
    m_driver.stop();
    m_kernel->stopEvents();
    // The letters were this daemon's; the next one publishes its own.
    if (!m_drivesPath.empty() && ::unlink(m_drivesPath.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "QelAVMon: cannot remove %s: %s\n", m_drivesPath.c_str(), std::strerror(errno));
}

const std::string& GuardDaemon::controlDevicePath() const
{
    return m_server->socketPath();
}

void GuardDaemon::publishDrives()
{
    const Result<void> written = platform::publishDrives(m_drivesPath, m_drives.drives());
    if (!written.ok())
        std::fprintf(stderr, "QelAVMon: cannot publish the drive letters: %s\n", written.error().text().c_str());
}

// Its own thread, not the event reader's: writing the letters opens a file, whose open
// may itself wait for the reader. It also ends the wait for a client that went away.
void GuardDaemon::watchMounts()
{
    pollfd watched[3] = {
        { m_mountTable.get(), POLLPRI, 0 },
        { m_wake.get(), POLLIN, 0 },
        { m_awayTimer.get(), POLLIN, 0 },
    };
    for (;;) {
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "QelAVMon: poll on the mount table: %s\n", std::strerror(errno));
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[2].revents & POLLIN) {
            std::uint64_t expirations = 0;
            if (::read(m_awayTimer.get(), &expirations, sizeof expirations) != sizeof expirations) {
                // Disarmed meanwhile by a client that came back: nothing to end.
            }
            awayTimedOut();
        }
        if (watched[0].revents & (POLLPRI | POLLERR)) {
            // Reading the table to its end takes the change notice.
            char chunk[4096];
            if (::lseek(m_mountTable.get(), 0, SEEK_SET) == 0) {
                while (::read(m_mountTable.get(), chunk, sizeof chunk) > 0) {
                }
            }
            mountsChanged();
        }
    }
}

void GuardDaemon::mountsChanged()
{
    if (!m_drives.refresh())
        return;
    publishDrives();
    m_kernel->drivesChanged(m_drives.drives(), m_drives.unlettered());
    // The service asks for every letter there is; a file system mounted since gets
    // attached as if it had asked again, through the driver's own set-drives.
    std::lock_guard lock(m_controlLock);
    const std::uint32_t on = m_driver.snapshot().driveMask;
    if (on == 0)
        return;
    const std::uint32_t wanted = on | logicalDriveMask(m_drives.drives());
    if (wanted == on)
        return;
    const std::vector<std::uint8_t> mask { static_cast<std::uint8_t>(wanted), static_cast<std::uint8_t>(wanted >> 8), static_cast<std::uint8_t>(wanted >> 16), static_cast<std::uint8_t>(wanted >> 24) };
    ControlRequest request = ControlRequest::deviceControl(driver::IOCTL_GUARD_SET_DRIVES, mask, 4);
    m_driver.dispatch(*m_driver.controlDevice(), request);
    m_kernel->syncMarks();
}

void GuardDaemon::opened(const platform::ControlPeer& peer)
{
    // The service's own opens (its engine's among them) must never wait for itself.
    std::lock_guard lock(m_controlLock);
    m_clientPid = peer.pid;
    m_kernel->excludeProcess(peer.pid);

    ControlRequest request = ControlRequest::open();
    m_driver.dispatch(*m_driver.controlDevice(), request);
    if (m_restarter != nullptr) {
        // The pid is the connected peer's, which stays alive while it is connected.
        m_clientProcess = platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
    }
    std::fprintf(stderr, "QelAVMon: control device opened by process %d\n", static_cast<int>(peer.pid));
}

namespace {

// The parent of a process; -1 when it is gone.
std::int32_t parentOf(std::int32_t pid)
{
    const std::optional<platform::ProcessStatus> status = platform::processStatus(pid);
    return status ? status->parent : -1;
}

} // namespace

platform::ControlReply GuardDaemon::leaveChildAlone(const platform::ControlCall& call)
{
    platform::ControlReply reply;
    std::int32_t pid = 0;
    if (call.input.size() != sizeof pid) {
        reply.status = driver::STATUS_INVALID_DEVICE_REQUEST;
        return reply;
    }
    pid = static_cast<std::int32_t>(call.input[0] | call.input[1] << 8 | call.input[2] << 16 | static_cast<std::uint32_t>(call.input[3]) << 24);
    if (pid == 0) {
        m_kernel->leaveChildAlone(0, {});
        return reply;
    }
    // The pidfd first: if the pid is another process's by the time its parent is read,
    // the pidfd names the one that ended, and nothing is left alone.
    platform::UniqueFd process(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
    // Its child, or the server a killed service left, which the client took over: that
    // one runs as the engine's own user, which no other process does.
    const bool childOfClient = m_clientPid != 0 && parentOf(pid) == m_clientPid;
    const std::optional<platform::EngineAccount> engine = platform::engineAccount();
    const bool engineServer = engine && platform::ProcProcessUsers().userOf(pid) == engine->uid;
    if (!process.valid() || m_clientPid == 0 || (!childOfClient && !engineServer)) {
        std::fprintf(stderr, "QelAVMon: refused to leave process %d alone: not the guard service's engine\n", static_cast<int>(pid));
        reply.status = driver::STATUS_ACCESS_DENIED;
        return reply;
    }
    m_kernel->leaveChildAlone(pid, std::move(process));
    std::fprintf(stderr, "QelAVMon: the opens of process %d, the guard service's engine, are left alone\n", static_cast<int>(pid));
    return reply;
}

platform::ControlReply GuardDaemon::shareGroup()
{
    platform::ControlReply reply;
    platform::UniqueFd group = m_kernel->shareGroup();
    rlimit limit {};
    if (!group.valid() || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        reply.status = driver::STATUS_INSUFFICIENT_RESOURCES;
        return reply;
    }
    // The numbers the events this daemon has read may carry: a keeper answers them all
    // once the daemon is gone.
    const auto numbers = static_cast<std::uint32_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
    reply.output = { static_cast<std::uint8_t>(numbers), static_cast<std::uint8_t>(numbers >> 8), static_cast<std::uint8_t>(numbers >> 16),
        static_cast<std::uint8_t>(numbers >> 24) };
    reply.information = 4;
    reply.descriptors.push_back(std::move(group));
    return reply;
}

platform::ControlReply GuardDaemon::takeGroup(platform::ControlCall& call)
{
    platform::ControlReply reply;
    if (call.descriptors.size() != 1 || m_driver.snapshot().driveMask != 0 || !m_kernel->takeGroup(std::move(call.descriptors.front()))) {
        std::fputs("QelAVMon: refused the watch a client kept: not a fanotify group, or drives are watched already\n", stderr);
        reply.status = driver::STATUS_INVALID_DEVICE_REQUEST;
        // Its own group goes on being read.
        if (!m_kernel->startEvents().ok())
            std::fputs("QelAVMon: cannot read the kernel's events again\n", stderr);
        return reply;
    }
    // Read from the guard-on: opens that waited for a daemon are asked about then, not
    // let through before the client has switched the guard on.
    m_eventsPaused = true;
    std::fputs("QelAVMon: took over the watch the daemon before kept; its opens are read from the guard-on\n", stderr);
    return reply;
}

platform::ControlReply GuardDaemon::call(platform::ControlCall& call)
{
    std::lock_guard lock(m_controlLock);
    if (call.code == driver::IOCTL_GUARD_LEAVE_CHILD_ALONE)
        return leaveChildAlone(call);
    if (call.code == driver::IOCTL_GUARD_KEEP_GROUP)
        return shareGroup();
    if (call.code == driver::IOCTL_GUARD_TAKE_GROUP)
        return takeGroup(call);
    ControlRequest request = ControlRequest::deviceControl(call.code, call.input, call.outputLength);
    std::vector<platform::UniqueFd> handedOver;
    m_kernel->setCallDescriptors(&call.descriptors);
    m_kernel->setReplyDescriptors(&handedOver);
    m_driver.dispatch(*m_driver.controlDevice(), request);
    m_kernel->setReplyDescriptors(nullptr);
    m_kernel->setCallDescriptors(nullptr);
    m_kernel->syncMarks();
    if (call.code == driver::IOCTL_GUARD_ON && m_eventsPaused) {
        m_eventsPaused = false;
        if (!m_kernel->startEvents().ok())
            std::fputs("QelAVMon: cannot read the watch taken over\n", stderr);
    }
    if (call.code == driver::IOCTL_GUARD_REGISTER_EVENTS || call.code == driver::IOCTL_GUARD_RELEASE_EVENT)
        m_clientRegistered = call.code == driver::IOCTL_GUARD_REGISTER_EVENTS && m_driver.requestEventRegistered();
    // A client that has taken over: a restart still waiting is not needed.
    if (m_clientRegistered && m_restarter != nullptr && call.code == driver::IOCTL_GUARD_REGISTER_EVENTS)
        m_restarter->clientOpened(static_cast<pid_t>(m_clientPid));
    if (m_away && m_clientRegistered) {
        // The driver has told the new client the request that was out.
        m_away = false;
        const itimerspec disarmed {};
        if (::timerfd_settime(m_awayTimer.get(), 0, &disarmed, nullptr) != 0) {
            // Cannot fail on a valid timer; firing later it finds nobody away.
        }
        std::fputs("QelAVMon: the client is back; the opens that waited for it are asked about\n", stderr);
    }
    return platform::ControlReply { request.status(), request.information(), request.inputBytes(), request.outputBytes(), std::move(handedOver) };
}

void GuardDaemon::closed()
{
    std::lock_guard lock(m_controlLock);
    // A client that stops guarding releases its request event first; one that closes
    // with the event still registered went away (killed, crashed) while it guarded.
    const bool vanished = m_clientRegistered && m_driver.requestEventRegistered() && !m_stopped.load();
    m_clientRegistered = false;
    // A group taken over is read from now on even without a guard-on: its opens must
    // not wait for a client that has gone.
    if (m_eventsPaused) {
        m_eventsPaused = false;
        if (!m_kernel->startEvents().ok())
            std::fputs("QelAVMon: cannot read the watch taken over\n", stderr);
    }
    m_kernel->includeProcess(m_clientPid);
    m_kernel->leaveChildAlone(0, {});
    m_clientPid = 0;
    platform::UniqueFd clientProcess = std::move(m_clientProcess);
    // A client that never took over (it only asked for the version, say) changes
    // nothing of the wait for the one that went away.
    if (m_away && !vanished)
        return;
    if (!vanished || m_restarter == nullptr) {
        letGo(vanished ? " by a client that went away while it guarded" : "");
        return;
    }
    // It is started again: what it was asked and what is opened meanwhile waits for
    // the next client instead of passing unexamined, at most as long as an unanswered
    // open may wait.
    m_driver.clientAway();
    m_away = true;
    itimerspec limit {};
    limit.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kAwayLimit).count());
    limit.it_value.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(kAwayLimit % std::chrono::seconds(1)).count());
    if (::timerfd_settime(m_awayTimer.get(), 0, &limit, nullptr) != 0) {
        letGo(" by a client that went away while it guarded (no timer to wait for it)");
        m_restarter->clientVanished(std::move(clientProcess));
        return;
    }
    std::fprintf(stderr, "QelAVMon: control device closed by a client that went away while it guarded; watched opens wait for it "
                         "to come back, at most %lld ms\n",
        static_cast<long long>(kAwayLimit.count()));
    m_restarter->clientVanished(std::move(clientProcess));
}

void GuardDaemon::awayTimedOut()
{
    std::lock_guard lock(m_controlLock);
    if (!m_away || m_stopped.load())
        return;
    m_away = false;
    letGo(" earlier, and no client came back in time");
}

void GuardDaemon::letGo(const char* why)
{
    // The close lets every held open through at once: the client that would answer is gone.
    ControlRequest request = ControlRequest::close();
    m_driver.dispatch(*m_driver.controlDevice(), request);
    m_kernel->syncMarks();
    std::fprintf(stderr, "QelAVMon: control device closed%s; no drive is watched, every held open let through\n", why);
}

} // namespace vz::daemon

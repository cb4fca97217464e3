#include "driver/daemon/guard_daemon.h"

#include "driver/control_codes.h"
#include "driver/daemon/control_request.h"

#include <cstdio>

namespace vz::daemon {

GuardDaemon::GuardDaemon(std::unique_ptr<platform::FanotifyKernel> kernel)
    : m_kernel(std::move(kernel))
    , m_driver(*m_kernel, m_ticks)
{
}

GuardDaemon::~GuardDaemon()
{
    stop();
}

Result<std::unique_ptr<GuardDaemon>> GuardDaemon::start(const DriveTable& drives, const std::string& controlFolder)
{
    auto kernel = platform::FanotifyKernel::create(drives);
    if (!kernel)
        return kernel.error();
    std::unique_ptr<GuardDaemon> daemon(new GuardDaemon(std::move(*kernel)));
    const driver::NtStatus status = daemon->m_driver.start();
    if (!driver::isSuccess(status)) {
        char text[64];
        std::snprintf(text, sizeof text, "status 0x%08X", status);
        return Error::withText("driver start", text);
    }
    auto server = platform::ControlDeviceServer::listen(controlFolder, platform::kControlDeviceName);
    if (!server)
        return server.error();
    daemon->m_server = std::make_unique<platform::ControlDeviceServer>(std::move(*server));
    VZ_TRY(daemon->m_kernel->startEvents());
    VZ_TRY(daemon->m_server->start(*daemon));
    return daemon;
}

void GuardDaemon::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_server)
        m_server->stop();
    // Nobody will answer any more: held opens get the file system's result, then the
    // kernel lets whatever is still queued through when the group closes.
    m_driver.stop();
    m_kernel->stopEvents();
}

const std::string& GuardDaemon::controlDevicePath() const
{
    return m_server->socketPath();
}

void GuardDaemon::opened(const platform::ControlPeer& peer)
{
    // The service's own opens (its engine's among them) must never wait for itself.
    m_clientPid = peer.pid;
    m_kernel->excludeProcess(peer.pid);
    ControlRequest request = ControlRequest::open();
    m_driver.dispatch(*m_driver.controlDevice(), request);
    std::fprintf(stderr, "QelAVMon: control device opened by process %d\n", static_cast<int>(peer.pid));
}

platform::ControlReply GuardDaemon::call(platform::ControlCall& call)
{
    ControlRequest request = ControlRequest::deviceControl(call.code, call.input, call.outputLength);
    std::vector<platform::UniqueFd> handedOver;
    m_kernel->setCallDescriptors(&call.descriptors);
    m_kernel->setReplyDescriptors(&handedOver);
    m_driver.dispatch(*m_driver.controlDevice(), request);
    m_kernel->setReplyDescriptors(nullptr);
    m_kernel->setCallDescriptors(nullptr);
    m_kernel->syncMarks();
    return platform::ControlReply { request.status(), request.information(), request.inputBytes(), request.outputBytes(), std::move(handedOver) };
}

void GuardDaemon::closed()
{
    ControlRequest request = ControlRequest::close();
    m_driver.dispatch(*m_driver.controlDevice(), request);
    m_kernel->syncMarks();
    m_kernel->includeProcess(m_clientPid);
    std::fprintf(stderr, "QelAVMon: control device closed; no drive is watched\n");
    m_clientPid = 0;
}

} // namespace vz::daemon

/*
 * Opens the main window to other programs and turns what they send into Qt signals. open() draws a
 * random non-zero handle and creates an endpoint titled after it. It then starts a WindowThread
 * whose handler is wrapped so that only this user and root reach it; the refusal callback logs
 * everyone else. The handler runs on the serving thread and emits the signals from there. The
 * destructor stops that thread before anything else goes.
 */
#include "vodazedad/app/instance_window.h"

#include "platform/window/own_user_senders.h"
#include "platform/window/window_thread.h"
#include "vodazedad/shell/command_line.h"
#include "vodazedad/shell/instance_section.h"
#include "vodazedad/shell/scan_form.h"

#include <cstdio>
#include <random>

namespace vz::app {

namespace {

// Compilation fails if a scan hand-over could be larger than one data message.
static_assert(MaxScanHandOverBytes == platform::window_protocol::MaxDataSize, "a scan hand-over fits one data message");

// The commands another program may send the main window; anything else is dropped.
bool acceptedCommand(std::uint32_t id)
{
    return id == main_command::StartScheduledScan || id == main_command::OpenSchedule || id == main_command::SignatureUpdate
        || id == main_command::OpenInfectionLogs || id == main_command::GuardSwitchedInTray || id == main_command::UpdatesSwitchedInTray;
}

} // namespace

Result<std::unique_ptr<InstanceWindow>> InstanceWindow::open()
{
    std::random_device random;
    std::uint32_t handle = 0;
    // Zero is drawn again, so the handle is never 0.
    while (handle == 0)
        handle = random();
    std::unique_ptr<InstanceWindow> window(new InstanceWindow(handle));
    auto endpoint = platform::WindowEndpoint::create(window->title());
    // On failure no thread has been started, and the window is destroyed on return.
    if (!endpoint)
        return endpoint.error();
    InstanceWindow* self = window.get();
    // Another user's program may neither hand this window a command line nor command it.
    auto refused = [](const platform::WindowMessage& m) {
        std::fprintf(stderr, "vodazedad: refused a %s (%u) from uid %u, pid %d: not this window's user\n",
            m.kind == platform::window_protocol::Kind::Command ? "command" : "data message", m.parameter, m.sender.uid, m.sender.pid);
    };
    // Captures a raw pointer, which stays valid because the destructor stops the thread before the
    // object goes.
    auto handler = [self](const platform::WindowMessage& m) -> std::uint32_t {
        // Signals cross to the window's thread as queued calls.
        if (m.kind == platform::window_protocol::Kind::Command) {
            if (acceptedCommand(m.parameter))
                emit self->command(m.parameter);
            // A command is answered 0 whether it was accepted or dropped.
            return 0;
        }
        std::string_view data(reinterpret_cast<const char*>(m.data.data()), m.data.size());
        // The probe must match exactly; it is answered 1.
        if (data == BringToFrontRequest) {
            emit self->bringToFront();
            return 1;
        }
        if (data.starts_with(ScanHandOverTag)) {
            auto paths = decodeScanHandOver(data);
            // A malformed hand-over is answered 0. Any other data is answered 1 without a signal.
            if (!paths)
                return 0;
            emit self->scanPaths(std::move(*paths));
        }
        return 1;
    };
    auto thread = platform::WindowThread::start(std::move(*endpoint), platform::fromOwnUserOrRoot(handler, refused));
    if (!thread)
        return thread.error();
    window->m_thread = std::move(*thread);
    return window;
}

InstanceWindow::InstanceWindow(std::uint32_t handle) : m_handle(handle) {}

InstanceWindow::~InstanceWindow()
{
    // The serving thread stops before the object it signals goes.
    m_thread.reset();
}

std::string InstanceWindow::title() const
{
    return windowTitleOfHandle(m_handle);
}

} // namespace vz::app

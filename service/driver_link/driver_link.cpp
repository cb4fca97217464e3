#include "service/driver_link/driver_link.h"

#include "common/guard_sandbox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vz::service {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCaption = "QelAVSrv";
constexpr std::chrono::milliseconds kDeviceLook { 20 };

std::array<std::uint8_t, 4> le32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

std::uint32_t readLe32(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return 0;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string cString(const std::vector<std::uint8_t>& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t { 0 });
    return std::string(bytes.begin(), end);
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

ServiceDefinition interceptionDaemonDefinition(
    const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    ServiceDefinition definition;
    definition.name = std::string(DriverLink::kKernelServiceName);
    definition.displayName = std::string(DriverLink::kKernelServiceName);
    definition.description = "Vantrelo Vodazedad interception daemon";
    definition.program = program;
    definition.arguments = arguments;
    definition.environment = environment;
    definition.startAtBoot = false;
    definition.sandbox = interceptionDaemonSandbox();
    return definition;
}

driver::DriverFilterRecord initialFilterRecord()
{
    driver::DriverFilterRecord record {};
    record.includeText[0] = '*';
    record.firstFlag = 1;
    record.secondFlag = 1;
    return record;
}

DriverLink::DriverLink(DriverConnection& device, ServiceManager& services, UserInterface& ui, Pause pause, std::chrono::milliseconds deviceAppears)
    : m_device(device)
    , m_services(services)
    , m_ui(ui)
    , m_pause(std::move(pause))
    , m_deviceAppears(deviceAppears)
    , m_filter(initialFilterRecord())
{
}

void DriverLink::fail(std::string_view text, MessageIcon icon)
{
    m_ui.messageBox(text, kCaption, icon, MessageButtons::Ok);
}

// One load: the kernel service made anew and started (failures of both are left to
// the open that follows), then the control device opened.
bool DriverLink::loadAttempt(int& lastError, bool failedStartEnds)
{
    // Made anew at every start; a daemon still running from an earlier start keeps
    // running and counts as started.
    if (auto state = m_services.query(kKernelServiceName); state && *state != ServiceState::NotInstalled)
        ignoreError(m_services.remove(kKernelServiceName), "the install below reports what matters");
    ignoreError(m_services.install(interceptionDaemonDefinition(m_program, m_arguments, m_environment)),
        "a service that cannot be made shows in the open below");
    auto started = m_services.start(kKernelServiceName);
    if (!started && failedStartEnds) {
        lastError = started.error().code;
        return false;
    }
    if (!started)
        ignoreError(started, "a daemon that did not start shows in the open below");

    const auto deadline = std::chrono::steady_clock::now() + m_deviceAppears;
    for (;;) {
        auto opened = m_device.open();
        if (opened)
            return true;
        lastError = opened.error().code;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kDeviceLook);
    }
}

std::string_view DriverLink::handshake(std::uint32_t driveMask)
{
    auto version = m_device.control(driver::IOCTL_GUARD_GET_VERSION, {}, 4);
    if (!version || !version->succeeded() || readLe32(version->output) != driver::kGuardProtocolVersion)
        return "Wrong driver version\n";
    // A daemon started again takes over the watch kept since the last one died, before
    // its drives are set: the opens that waited are asked about from its guard-on.
    if (m_relinking && m_device.handWatchBack())
        std::fputs("QelAVSrv: the daemon took over the watch kept while it was away\n", stderr);
    if (!sendFilter())
        return "Couldn't access device driver";
    auto drives = m_device.control(driver::IOCTL_GUARD_SET_DRIVES, le32(driveMask), 4);
    if (!drives || !drives->succeeded())
        return "Couldn't Set Drives";
    auto registered = m_device.registerRequestEvent();
    if (!registered || !registered->succeeded())
        return "Couldn't reference Event";
    m_eventRegistered = true;
    if (!guardOn())
        return "Couldn't access device driver";
    if (m_awayRules.tested && !m_device.keepWatch(m_awayRules, kWatchKeptFor)) {
        // A driver with no watch to keep: opens pass while a daemon is away.
    }
    return {};
}

bool DriverLink::start(const std::string& program, const std::vector<std::string>& environment, std::uint32_t driveMask,
    const std::vector<std::string>& arguments)
{
    m_program = program;
    m_environment = environment;
    m_arguments = arguments;
    int lastError = 0;
    for (int attempt = 1;; ++attempt) {
        if (loadAttempt(lastError))
            break;
        m_pause(kLoadPause);
        if (attempt == kLoadAttempts) {
            char text[768];
            std::snprintf(text, sizeof text, "Error loading %s (%s): %d", kKernelServiceName.data(), program.c_str(), lastError);
            m_ui.messageBox(text, kCaption, MessageIcon::None, MessageButtons::Ok);
            return false;
        }
    }
    m_filter = initialFilterRecord();
    if (const std::string_view failed = handshake(driveMask); !failed.empty()) {
        fail(failed, MessageIcon::Error);
        return false;
    }
    return true;
}

bool DriverLink::relink(std::uint32_t driveMask)
{
    // Nothing of the old connection is answered any more (its watch is kept and served
    // meanwhile by the connection, so that what is opened waits for the next daemon).
    m_relinking = true;
    m_eventRegistered = false;
    m_requestId = 0;
    // A daemon killed a moment ago may still be exiting, and its service manager then
    // calls it running and starts nothing: it is given the time a device takes to
    // appear to end, or (restarted by the service manager) to open its device.
    bool opened = false;
    for (const auto deadline = std::chrono::steady_clock::now() + m_deviceAppears; std::chrono::steady_clock::now() < deadline;) {
        auto state = m_services.query(kKernelServiceName);
        if (!state || *state != ServiceState::Running)
            break;
        if ((opened = m_device.open().ok()))
            break;
        std::this_thread::sleep_for(kDeviceLook);
    }
    int lastError = 0;
    if (!opened && !loadAttempt(lastError, true)) {
        std::fprintf(stderr, "QelAVSrv: %s did not come back yet: %s\n", kKernelServiceName.data(),
            lastError != 0 ? std::strerror(lastError) : "its service did not start");
        return false;
    }
    if (const std::string_view failed = handshake(driveMask); !failed.empty()) {
        std::fprintf(stderr, "QelAVSrv: %s came back, but the link failed: %.*s\n", kKernelServiceName.data(),
            static_cast<int>(failed.find_last_not_of('\n') + 1), failed.data());
        m_eventRegistered = false;
        return false;
    }
    m_relinking = false;
    return true;
}

void DriverLink::stop()
{
    // The daemon is stopped after this on purpose: nothing is to wait for it.
    m_device.dropWatch();
    if (!m_eventRegistered)
        return;
    ignoreError(m_device.control(driver::IOCTL_GUARD_RELEASE_EVENT, {}, 0), "the service is ending; the closed device stops the driver all the same");
    m_device.closeRequestEvent();
    m_eventRegistered = false;
}

void DriverLink::handleRequest(const std::function<std::int32_t(DriverRequest&)>& decide)
{
    // Requests asked about while an alert waits are handled inside the alert's: each
    // hold and answer names its own request.
    const std::uint32_t outer = m_requestId;
    m_requestId = 0;
    const std::vector<std::uint8_t> tagBuffer(driver::kRequestInputWithId, 0);
    auto reply = m_device.control(driver::IOCTL_GUARD_GET_REQUEST, tagBuffer, driver::kRequestBufferSize);
    // A later signal is for a later request: the driver asks about the next one as soon
    // as this one is answered or set aside, possibly before this handler returns.
    m_device.resetRequestEvent();
    std::int32_t answerWord = kAnswerAllow;
    if (reply && reply->succeeded()) {
        DriverRequest request;
        request.name = cString(reply->output);
        const std::size_t tagLength = std::min(reply->input.size(), driver::kRequestBufferSize);
        request.processTag = cString(std::vector<std::uint8_t>(reply->input.begin(), reply->input.begin() + static_cast<std::ptrdiff_t>(tagLength)));
        if (reply->input.size() >= driver::kRequestInputWithId) {
            const std::span<const std::uint8_t> input(reply->input);
            request.id = readLe32(input.subspan(driver::kRequestIdOffset, 4));
            request.openerPid = static_cast<std::int32_t>(readLe32(input.subspan(driver::kOpenerPidOffset, 4)));
        }
        if (!reply->files.empty())
            request.file = std::move(reply->files.front());
        m_requestId = request.id;
        answerWord = decide(request);
    }
    if (!answer(answerWord)) {
        // Not delivered: the driver lets the open through after its time-out, or the
        // request was over already (timed out, or a delete's answer 2 came first).
    }
    m_requestId = outer;
}

bool DriverLink::sendFilter()
{
    std::array<std::uint8_t, sizeof(driver::DriverFilterRecord)> bytes {};
    std::memcpy(bytes.data(), &m_filter, sizeof m_filter);
    auto reply = m_device.control(driver::IOCTL_GUARD_SET_FILTER, bytes, 0);
    return reply && reply->succeeded();
}

bool DriverLink::setOnDemandFolder(std::string_view folder)
{
    // The field holds 127 characters and its NUL; a longer folder is cut there (the
    // service's own exclusion test uses the whole folder).
    std::memset(m_filter.excludeText, 0, sizeof m_filter.excludeText);
    const std::size_t length = std::min(folder.size(), sizeof m_filter.excludeText - 1);
    for (std::size_t i = 0; i < length; ++i)
        m_filter.excludeText[i] = lowerAscii(folder[i]);
    return sendFilter();
}

bool DriverLink::simpleCall(std::uint32_t code)
{
    auto reply = m_device.control(code, {}, 0);
    return reply && reply->succeeded();
}

bool DriverLink::guardOff()
{
    return simpleCall(driver::IOCTL_GUARD_OFF);
}

bool DriverLink::guardOn()
{
    return simpleCall(driver::IOCTL_GUARD_ON);
}

bool DriverLink::leaveChildAlone(std::int32_t pid)
{
    auto reply = m_device.control(driver::IOCTL_GUARD_LEAVE_CHILD_ALONE, le32(static_cast<std::uint32_t>(pid)), 0);
    return reply && reply->succeeded();
}

bool DriverLink::hold()
{
    if (m_requestId == 0)
        return simpleCall(driver::IOCTL_GUARD_HOLD);
    auto reply = m_device.control(driver::IOCTL_GUARD_HOLD, le32(m_requestId), 0);
    return reply && reply->succeeded();
}

bool DriverLink::answer(std::int32_t verdict)
{
    const auto word = le32(static_cast<std::uint32_t>(verdict));
    std::vector<std::uint8_t> input(word.begin(), word.end());
    if (m_requestId != 0) {
        const auto id = le32(m_requestId);
        input.insert(input.end(), id.begin(), id.end());
    }
    auto reply = m_device.control(driver::IOCTL_GUARD_ANSWER, input, 0);
    return reply && reply->succeeded();
}

bool DriverLink::linked()
{
    if (!m_eventRegistered || broken())
        return false;
    auto version = m_device.control(driver::IOCTL_GUARD_GET_VERSION, {}, 4);
    return version && version->succeeded() && readLe32(version->output) == driver::kGuardProtocolVersion;
}

} // namespace vz::service

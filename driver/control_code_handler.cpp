#include "driver/control_code_handler.h"

#include "driver/control_codes.h"

#include <cstring>
#include <optional>
#include <string>

namespace vz::driver {

namespace {

std::uint32_t readU32(std::span<const std::byte> buffer)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, buffer.data(), 4);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeU32(std::span<std::byte> buffer, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)
    };
    std::memcpy(buffer.data(), bytes, 4);
}

std::optional<std::uint32_t> handleIn(std::span<const std::byte> buffer)
{
    if (buffer.size() < 4)
        return std::nullopt;
    return readU32(buffer);
}

// Copies a name with its NUL into a caller's buffer, staying inside the length the
// caller gave: a name that does not fit is cut and still ends with its NUL.
void copyName(std::span<std::byte> buffer, const std::string& name)
{
    if (buffer.empty())
        return;
    const std::size_t length = std::min(name.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), name.data(), length);
    buffer[length] = std::byte { 0 };
}

// A text of the filter record ends at its NUL, or at its field's end when the service
// left none.
std::string_view recordText(const char (&field)[128])
{
    std::size_t length = 0;
    while (length < sizeof(field) && field[length] != '\0')
        ++length;
    return std::string_view(field, length);
}

} // namespace

ControlCodeHandler::ControlCodeHandler(KernelPort& port, DriverState& state, VolumeAttachment& volumes, OpenInterception& interception, TickSource& ticks)
    : m_port(port)
    , m_state(state)
    , m_volumes(volumes)
    , m_interception(interception)
    , m_ticks(ticks)
{
}

NtStatus ControlCodeHandler::handle(std::uint32_t code, std::span<std::byte> input, std::span<std::byte> output, std::uint32_t& returned)
{
    returned = 0;
    switch (code) {
    case IOCTL_GUARD_SET_DRIVES: {
        if (input.size() < 4 || output.size() < 4)
            return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t wanted = readU32(input);
        writeU32(output, m_volumes.setDrives(wanted));
        returned = 4;
        return STATUS_SUCCESS;
    }
    case IOCTL_GUARD_OFF:
        m_state.readyFlag.store(0);
        m_interception.forgetExaminedClean();
        return STATUS_SUCCESS;
    case IOCTL_GUARD_ON:
        // Switched on anew (also after new definitions or options): nothing found
        // clean before counts.
        m_interception.forgetExaminedClean();
        // While a request is out the others wait their turn; the hold worker makes the
        // guard ready when it is over.
        if (!m_state.requestOutstanding.load())
            m_state.readyFlag.store(1);
        return STATUS_SUCCESS;
    case IOCTL_GUARD_SET_FILTER:
        return setFilter(input);
    case IOCTL_GUARD_GET_VERSION:
        if (output.size() < 4)
            return STATUS_BUFFER_TOO_SMALL;
        writeU32(output, kGuardProtocolVersion);
        returned = 4;
        return STATUS_SUCCESS;
    case IOCTL_GUARD_REGISTER_EVENTS:
        // A handle that is missing or names no object leaves that reference empty; the
        // code succeeds all the same.
        m_state.events.registerEvents(handleIn(input), handleIn(output));
        // A client that comes back after its predecessor went away takes over: the
        // request that was out is told to it, since nobody else will answer it.
        m_state.clientAway.store(false);
        if (m_state.requestOutstanding.load())
            m_state.events.signalRequestEvent();
        return STATUS_SUCCESS;
    case IOCTL_GUARD_RELEASE_EVENT:
        m_state.events.releaseRequestEvent();
        return STATUS_SUCCESS;
    case IOCTL_GUARD_ANSWER: {
        // Without its 4 bytes there is no verdict to read.
        if (input.size() < 4)
            return STATUS_BUFFER_TOO_SMALL;
        const auto verdict = static_cast<std::int32_t>(readU32(input));
        std::optional<std::uint32_t> requestId;
        if (input.size() >= kAnswerWithId) {
            requestId = readU32(input.subspan(4));
            bool current = false;
            const NtStatus status = m_interception.answerSetAside(verdict, *requestId, current);
            if (!current)
                return status;
        }
        return answer(verdict, requestId);
    }
    case IOCTL_GUARD_GET_REQUEST:
        getRequest(input, output, returned);
        return STATUS_SUCCESS;
    case IOCTL_GUARD_HOLD:
        if (input.size() >= 4)
            return m_interception.setAside(readU32(input));
        m_state.holdFlag.store(1);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NtStatus ControlCodeHandler::setFilter(std::span<const std::byte> input)
{
    if (input.size() < sizeof(DriverFilterRecord))
        return STATUS_BUFFER_TOO_SMALL;
    DriverFilterRecord record;
    std::memcpy(&record, input.data(), sizeof(record));
    {
        std::lock_guard lock(m_state.filterRecordLock);
        m_state.filterRecord = record;
    }
    m_state.patterns.rebuild(recordText(record.includeText), recordText(record.excludeText));
    return STATUS_SUCCESS;
}

NtStatus ControlCodeHandler::answer(std::int32_t verdict, std::optional<std::uint32_t> requestId)
{
    auto settle = [this, verdict] {
        m_state.holdFlag.store(0);
        // The slots are settled before the verdict is stored: the worker may finish the
        // open the moment it sees the verdict, and the next request then fills them anew.
        switch (verdict) {
        case kVerdictRefuse:
            m_state.slots.refuseRequestName();
            m_state.createOptionsWord.store(0);
            break;
        case kVerdictRefuseAndWait:
            break;
        case kVerdictAllowUnexamined:
            m_state.slots.clearLastExamined();
            m_state.slots.clearRequestName();
            m_state.createOptionsWord.store(0);
            break;
        default:
            m_state.slots.clearRequestName();
            m_state.createOptionsWord.store(0);
            break;
        }
        m_state.verdict.store(verdict);
    };
    if (!requestId)
        settle();
    else if (!m_interception.whileCurrent(*requestId, settle))
        return STATUS_NOT_FOUND; // it ran out meanwhile

    // The worker need not sleep out its tick to act on an answer.
    m_ticks.wake();
    if (verdict != kVerdictRefuseAndWait)
        return STATUS_SUCCESS;
    // Returns once the hold worker has refused the open and put the verdict back. With
    // no request left to finish (its open was cancelled and the worker has ended it, or
    // there never was one) nothing would put it back: it returns then.
    while (m_state.verdict.load() == kVerdictRefuseAndWait) {
        if (!m_interception.requestInProgress() || m_state.stopping.load()) {
            std::int32_t expected = kVerdictRefuseAndWait;
            m_state.verdict.compare_exchange_strong(expected, kVerdictNone);
            break;
        }
        m_ticks.pause(kAnswerLook);
    }
    return STATUS_SUCCESS;
}

void ControlCodeHandler::getRequest(std::span<std::byte> input, std::span<std::byte> output, std::uint32_t& returned)
{
    const RequestSlots::Current current = m_state.slots.current();
    copyName(output, current.name);
    returned = m_state.createOptionsWord.load();
    if (input.size() < kRequestInputWithId) {
        copyName(input, current.processTag);
        return;
    }
    copyName(input.first(kRequestBufferSize), current.processTag);
    writeU32(input.subspan(kRequestIdOffset), current.requestId);
    writeU32(input.subspan(kOpenerPidOffset), current.openerPid);
    if (current.file && current.requestId != 0 && !m_port.handOverFile(*current.file)) {
        // The service then finds the file by its name, as it always could.
    }
}

} // namespace vz::driver

/*
 * Hosts the guard driver on a kernel port: it owns the driver state, volume attachment, open
 * interception and control-code handler, all built on the same port. start creates the control
 * device and its link, records the image-name offset and starts the hold worker, undoing earlier
 * steps on failure, and only then installs the entry points. dispatch sends control-device
 * requests to controlDeviceRequest and opens on filter devices to the interception; every other
 * request passes to the lower device. Fast I/O is forwarded to the lower device's table when it
 * has the entry, while device control on the control device is answered directly by the handler.
 */
#include "driver/guard_driver.h"

#include "driver/filter_extension.h"
#include "driver/process_tag.h"

namespace vz::driver {

// Members are built in declaration order, so m_state and m_volumes exist before the interception
// and handler that take references to them.
GuardDriver::GuardDriver(KernelPort& port, TickSource& ticks)
    : m_port(port)
    , m_state(port)
    , m_volumes(port)
    , m_interception(port, ticks, m_state)
    , m_handler(port, m_state, m_volumes, m_interception, ticks)
{
}

GuardDriver::~GuardDriver()
{
    stop();
}

NtStatus GuardDriver::start()
{
    Device* control = nullptr;
    NtStatus status = m_port.createDevice(DeviceSpec { kControlDeviceName, kGuardDeviceType, true }, control);
    if (!isSuccess(status))
        return status;
    // This Type is how dispatch and fastIo tell the control device from volume filter devices.
    control->filterExtension()->Type = kControlDeviceType;

    status = m_port.createSymbolicLink(kControlDeviceLink, kControlDeviceName);
    if (!isSuccess(status)) {
        // Each failure undoes the earlier steps in reverse order, leaving nothing behind.
        m_port.deleteDevice(*control);
        return status;
    }

    m_state.imageNameOffset = findImageNameOffset(m_port.startProcess());

    // Started here rather than by the first held open, so a held open never waits for
    // a worker that could not be started.
    status = m_interception.startHoldWorker();
    if (!isSuccess(status)) {
        m_port.deleteSymbolicLink(kControlDeviceLink);
        m_port.deleteDevice(*control);
        return status;
    }

    // Stored and installed only after every step succeeded, so no request reaches a half-started
    // driver.
    m_controlDevice = control;
    m_port.installEntryPoints(*this);
    return STATUS_SUCCESS;
}

void GuardDriver::stop()
{
    m_interception.stop();
}

NtStatus GuardDriver::dispatch(Device& device, Request& request)
{
    FilterExtension* extension = device.filterExtension();
    // A device with no filter extension gets its request completed with
    // STATUS_INVALID_DEVICE_REQUEST.
    if (extension == nullptr) {
        request.complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (extension->Type == kControlDeviceType)
        return controlDeviceRequest(request);
    if (request.majorFunction() == MajorFunction::Create)
        return m_interception.handleOpen(*extension, request);
    return request.passDown(*extension->LowerDevice);
}

NtStatus GuardDriver::controlDeviceRequest(Request& request)
{
    NtStatus status = STATUS_SUCCESS;
    std::uint32_t returned = 0;
    switch (request.majorFunction()) {
    case MajorFunction::Create:
        // Opening the control device succeeds with nothing done.
        break;
    case MajorFunction::Close:
        // The service has let go, or died: no volume is intercepted any more, and what
        // it was asked about goes through at once, since nobody is left to answer.
        m_volumes.setDrives(0);
        m_interception.clientGone();
        break;
    case MajorFunction::DeviceControl:
        status = m_handler.handle(request.controlCode(), request.inputBuffer(), request.outputBuffer(), returned);
        break;
    // Any other request to the control device completes with success and zero bytes.
    default:
        break;
    }
    request.complete(status, returned);
    return status;
}

std::uint32_t GuardDriver::forwardFastIo(FastIoEntry entry, FastIoCall& call, Device* device, std::uint32_t notForwarded)
{
    if (device == nullptr)
        return notForwarded;
    FilterExtension* extension = device->filterExtension();
    // Only a volume filter device with a lower device forwards; the control device and foreign
    // devices get `notForwarded`.
    if (extension == nullptr || extension->Type != kVolumeFilterType || extension->LowerDevice == nullptr)
        return notForwarded;
    Device* lower = extension->LowerDevice;
    const FastIoDispatch* table = lower->fastIoDispatch();
    // An entry whose offset is not below SizeOfFastIoDispatch lies outside the table the lower
    // device supplied and counts as absent, like a null routine.
    if (table == nullptr || table->SizeOfFastIoDispatch <= fastIoEntryOffset(entry))
        return notForwarded;
    const FastIoRoutine& routine = table->routines[static_cast<std::size_t>(entry)];
    if (!routine)
        return notForwarded;
    if (entry != FastIoEntry::FastIoQueryOpen)
        return routine(call, lower);
    // The query-open routine below sees the request at its own level.
    call.request->moveToNextLevel(*lower);
    const std::uint32_t result = routine(call, lower);
    // Moved back so the request is at this driver's level again once the routine returns.
    call.request->moveBackLevel();
    return result;
}

std::uint32_t GuardDriver::sectionFastIo(FastIoEntry entry, FastIoCall& call)
{
    if (call.fileObject == nullptr)
        return 0;
    // From the file system's device up the chain of attached devices to this driver's.
    for (Device* device = call.fileObject->volumeDevice(); device != nullptr; device = device->attachedDevice()) {
        if (device->filterExtension() != nullptr)
            return forwardFastIo(entry, call, device, 0);
    }
    return 0;
}

std::uint32_t GuardDriver::fastIo(FastIoEntry entry, FastIoCall& call, Device* device)
{
    constexpr std::uint32_t kFalse = 0;
    constexpr std::uint32_t kTrue = 1;
    switch (entry) {
    case FastIoEntry::FastIoDeviceControl: {
        FilterExtension* extension = device != nullptr ? device->filterExtension() : nullptr;
        // Device control aimed at anything but the control device is forwarded, with false when it
        // cannot be.
        if (extension == nullptr || extension->Type != kControlDeviceType)
            return forwardFastIo(entry, call, device, kFalse);
        std::uint32_t returned = 0;
        const NtStatus status = m_handler.handle(call.controlCode, call.inputBuffer, call.outputBuffer, returned);
        if (call.ioStatus != nullptr) {
            call.ioStatus->Status = status;
            call.ioStatus->Information = returned;
        }
        // Always reported as handled here; the status and byte count reach the caller only through
        // ioStatus when one is given.
        return kTrue;
    }
    case FastIoEntry::AcquireFileForNtCreateSection:
    case FastIoEntry::ReleaseFileForNtCreateSection:
        return sectionFastIo(entry, call);
    case FastIoEntry::FastIoDetachDevice:
        // Detaching a device this driver serves is handled by m_volumes and not passed on.
        if (device != nullptr && call.targetDevice != nullptr && m_volumes.detachIfServing(*device, *call.targetDevice))
            return 0;
        return forwardFastIo(entry, call, device, 0);
    case FastIoEntry::AcquireForModWrite:
    case FastIoEntry::ReleaseForModWrite:
    case FastIoEntry::AcquireForCcFlush:
    case FastIoEntry::ReleaseForCcFlush:
        // These entries return a status rather than a boolean, so an unforwarded call yields
        // STATUS_NOT_IMPLEMENTED.
        return forwardFastIo(entry, call, device, STATUS_NOT_IMPLEMENTED);
    default:
        return forwardFastIo(entry, call, device, kFalse);
    }
}

// Each field is read on its own, so the snapshot need not be consistent as a whole; only the
// filter record is copied under its lock.
GuardDriver::Snapshot GuardDriver::snapshot() const
{
    Snapshot s;
    s.readyFlag = m_state.readyFlag.load();
    s.holdFlag = m_state.holdFlag.load();
    s.verdict = m_state.verdict.load();
    s.createOptionsWord = m_state.createOptionsWord.load();
    s.requestName = m_state.slots.requestName();
    s.processTag = m_state.slots.processTag();
    s.lastExaminedName = m_state.slots.lastExaminedName();
    s.lastRefusedName = m_state.slots.lastRefusedName();
    s.driveMask = m_volumes.driveMask();
    s.heldOpens = m_state.holdQueue.count();
    s.imageNameOffset = m_state.imageNameOffset;
    s.requestEventRegistered = m_state.events.hasRequestEvent();
    s.includePatterns = m_state.patterns.includePatterns();
    s.excludePatterns = m_state.patterns.excludePatterns();
    {
        std::lock_guard lock(m_state.filterRecordLock);
        s.filterRecord = m_state.filterRecord;
    }
    return s;
}

} // namespace vz::driver

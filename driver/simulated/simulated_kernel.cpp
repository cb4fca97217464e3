/*
 * Plays the kernel in memory for the driver under test: it implements the kernel port calls the
 * driver makes and also acts as the test's side, opening files, sending control calls and
 * dismounting volumes. Test-side calls build a SimRequest and send it through callDriver to the
 * top of a volume's device stack. Devices marked ours go to the installed DriverEntryPoints; any
 * other device is a volume's file-system device and goes to fileSystemRequest, which logs the
 * request and finishes it through lowerFinished, running any completion routine stored by passDown
 * first. One mutex, m_lock, guards the kernel's state, and every call into the driver's entry
 * points or into a completion routine is made after it has been released, so the driver can call
 * back into the kernel. The public fault fields make chosen port calls fail.
 */
#include "driver/simulated/simulated_kernel.h"

#include "driver/control_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vz::driver::sim {

// Kernel-side event state, read and written only under the kernel's m_lock: sets counts setEvent
// calls, signalled is the auto-reset flag that waitEvent and tryWaitEvent clear, and references
// rises with referenceObject and falls with dereferenceObject.
struct SimulatedKernel::SimEvent final : public KernelObject {
    int sets = 0;
    bool signalled = false;
    int references = 0;
};

// Starts the body at construction and joins it in the destructor, so releasing the unique_ptr
// given to the driver blocks until the body returns.
class SimulatedKernel::SimThread final : public SystemThread {
public:
    explicit SimThread(std::function<void()> body) : m_thread(std::move(body)) {}
    ~SimThread() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// An empty name is still returned as a value; only the unconvertible flag yields nullopt, which
// stands for a failed code-page conversion.
std::optional<std::string> SimFileObject::ansiName() const
{
    if (unconvertible)
        return std::nullopt;
    return name;
}

// The body is zero-filled, so a short name stays zero-terminated: "prog.exe" fills 8 of the 16
// bytes at kSimImageNameOffset and leaves the rest zero. A 20-character name keeps only its first
// 16 characters.
SimProcess makeProcess(const std::string& imageName, std::uint32_t id)
{
    SimProcess process;
    process.body.assign(kSimProcessObjectSize, 0);
    std::memcpy(process.body.data() + kSimImageNameOffset, imageName.data(), std::min<std::size_t>(imageName.size(), 16));
    process.id = id;
    return process;
}

// Requests.

NtStatus SimRequest::passDown(Device& lower)
{
    // Leaves any completion routine stored by an earlier passDown where it is; lowerFinished will
    // still run it.
    return m_kernel.callDriver(lower, *this);
}

NtStatus SimRequest::passDown(Device& lower, CompletionRoutine completion)
{
    {
        // The routine is stored before calling down, so a file system that finishes on its own
        // thread finds it in lowerFinished.
        std::lock_guard lock(m_lock);
        m_completion = std::move(completion);
    }
    return m_kernel.callDriver(lower, *this);
}

void SimRequest::complete(NtStatus status, std::uintptr_t information)
{
    std::lock_guard lock(m_lock);
    // Only the first completion sets status and information; later ones are counted but change
    // nothing, so completions() above 1 shows the request was completed more than once.
    if (++m_completions == 1) {
        m_status = status;
        m_information = information;
    }
    m_done.notify_all();
}

void SimRequest::setCancelRoutine(CancelRoutine routine)
{
    std::lock_guard lock(m_lock);
    m_cancel = std::move(routine);
}

bool SimRequest::clearCancelRoutine()
{
    std::lock_guard lock(m_lock);
    // Reports whether a routine was still present, so the caller can tell whether cancel() had
    // already taken it.
    const bool had = static_cast<bool>(m_cancel);
    m_cancel = nullptr;
    return had;
}

void SimRequest::moveToNextLevel(Device& lower)
{
    std::lock_guard lock(m_lock);
    // m_levels is a stack of devices: moveToNextLevel pushes, moveBackLevel pops and ignores an
    // empty stack, and currentLevel reads the top. The volume's fast-I/O routines record that top
    // as requestLevelDevice.
    m_levels.push_back(&lower);
}

void SimRequest::moveBackLevel()
{
    std::lock_guard lock(m_lock);
    if (!m_levels.empty())
        m_levels.pop_back();
}

Device* SimRequest::currentLevel() const
{
    std::lock_guard lock(m_lock);
    return m_levels.empty() ? nullptr : m_levels.back();
}

void SimRequest::lowerFinished(NtStatus status, std::uintptr_t information)
{
    CompletionRoutine completion;
    {
        std::lock_guard lock(m_lock);
        // The routine is taken out under the lock and run without it, so it runs at most once and
        // can call complete or other request methods. STATUS_MORE_PROCESSING_REQUIRED leaves the
        // request uncompleted for the routine's owner to finish.
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion && completion(*this, IoStatusBlock { status, information }) == STATUS_MORE_PROCESSING_REQUIRED)
        return;
    complete(status, information);
}

bool SimRequest::cancel()
{
    CancelRoutine routine;
    {
        std::lock_guard lock(m_lock);
        // A completed request cannot be cancelled. Taking the routine out makes a second cancel
        // return false, and it runs unlocked so it may call complete.
        if (m_completions > 0)
            return false;
        routine = std::move(m_cancel);
        m_cancel = nullptr;
    }
    if (!routine)
        return false;
    routine(*this);
    return true;
}

NtStatus SimRequest::wait()
{
    std::unique_lock lock(m_lock);
    // Returns m_status, which is STATUS_PENDING only until the first completion.
    m_done.wait(lock, [this] { return m_completions > 0; });
    return m_status;
}

bool SimRequest::completed() const
{
    std::lock_guard lock(m_lock);
    return m_completions > 0;
}

NtStatus SimRequest::status() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

std::uintptr_t SimRequest::information() const
{
    std::lock_guard lock(m_lock);
    return m_information;
}

int SimRequest::completions() const
{
    std::lock_guard lock(m_lock);
    return m_completions;
}

// The kernel.

SimulatedKernel::SimulatedKernel() = default;

SimulatedKernel::~SimulatedKernel()
{
    // The threads are swapped out under the lock and joined without it, so a thread still
    // finishing a request can take m_lock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_lock);
        threads.swap(m_fileSystemThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

ProcessObject SimulatedKernel::startProcess()
{
    std::lock_guard lock(m_lock);
    // Rebuilds the start process on every call, always with id 4, and keeps it in a member rather
    // than on the stack.
    m_startProcess = makeProcess(startProcessNamed ? "System" : "Idle", 4);
    return { m_startProcess.body, m_startProcess.id };
}

NtStatus SimulatedKernel::createDevice(const DeviceSpec& spec, Device*& created)
{
    std::lock_guard lock(m_lock);
    created = nullptr;
    // A named spec is checked against controlDeviceFailure and an unnamed one against
    // filterDeviceFailure; created stays null on any failure.
    if (!spec.name.empty() && !isSuccess(controlDeviceFailure))
        return controlDeviceFailure;
    if (spec.name.empty() && !isSuccess(filterDeviceFailure))
        return filterDeviceFailure;
    if (!spec.name.empty()) {
        // Only non-deleted devices collide, so after deleteDevice the same name can be created
        // again. Creating the same name twice without deleting gives STATUS_OBJECT_NAME_COLLISION
        // on the second call.
        for (const auto& device : m_devices) {
            if (device->name == spec.name && !device->deleted)
                return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    auto device = std::make_unique<SimDevice>();
    device->name = spec.name;
    device->type = spec.deviceType;
    device->exclusive = spec.exclusive;
    device->ours = true;
    created = device.get();
    m_devices.push_back(std::move(device));
    ++m_devicesCreated;
    return STATUS_SUCCESS;
}

void SimulatedKernel::deleteDevice(Device& device)
{
    std::lock_guard lock(m_lock);
    // Only marks the device; it stays owned by m_devices so pointers to it stay valid, while
    // namedDevice, devicesLive and createDevice's collision check skip it.
    auto& sim = static_cast<SimDevice&>(device);
    sim.deleted = true;
}

NtStatus SimulatedKernel::createSymbolicLink(std::string_view link, std::string_view)
{
    std::lock_guard lock(m_lock);
    if (!isSuccess(symbolicLinkFailure))
        return symbolicLinkFailure;
    // Only link names are kept, and the target name is ignored; a repeated link gives a collision.
    if (!m_links.insert(std::string(link)).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

void SimulatedKernel::deleteSymbolicLink(std::string_view link)
{
    std::lock_guard lock(m_lock);
    m_links.erase(std::string(link));
}

void SimulatedKernel::installEntryPoints(DriverEntryPoints& entryPoints)
{
    std::lock_guard lock(m_lock);
    m_entryPoints = &entryPoints;
}

NtStatus SimulatedKernel::attachDevice(Device& filter, Device& target)
{
    std::lock_guard lock(m_lock);
    if (!isSuccess(attachFailure))
        return attachFailure;
    auto* top = static_cast<SimDevice*>(&target);
    // Walks to the current top, so the filter lands above any filters already attached. With
    // file-system device A under filter B, attaching C to A sets B.attachedTop to C and
    // C.attachedTo to B.
    while (top->attachedTop != nullptr)
        top = top->attachedTop;
    auto& sim = static_cast<SimDevice&>(filter);
    top->attachedTop = &sim;
    sim.attachedTo = top;
    return STATUS_SUCCESS;
}

void SimulatedKernel::detachDevice(Device& lower)
{
    std::lock_guard lock(m_lock);
    auto& sim = static_cast<SimDevice&>(lower);
    // Unlinks whatever sits directly above the given device in both directions; a device with
    // nothing above is left alone.
    if (sim.attachedTop != nullptr) {
        sim.attachedTop->attachedTo = nullptr;
        sim.attachedTop = nullptr;
    }
}

NtStatus SimulatedKernel::openDirectory(std::string_view path, KernelHandle& handle)
{
    static constexpr std::string_view kPrefix = "\\DosDevices\\";
    // Accepts only the exact shape prefix, letter, ":\" (prefix length plus 3 characters).
    // Anything else is STATUS_OBJECT_NAME_INVALID before any lock is taken.
    if (path.size() != kPrefix.size() + 3 || path.substr(0, kPrefix.size()) != kPrefix || path.substr(kPrefix.size() + 1) != ":\\")
        return STATUS_OBJECT_NAME_INVALID;
    char letter = path[kPrefix.size()];
    // Lookups use the upper-case letter, so "\DosDevices\c:\" finds the volume assigned to 'C'.
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    std::lock_guard lock(m_lock);
    auto found = m_letters.find(letter);
    if (found == m_letters.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (found->second->noMedium)
        return STATUS_NO_MEDIA_IN_DEVICE;
    // Handles start at 1 and only grow. A letter in lettersWithoutTopDevice still gets a handle,
    // which counts in openRootHandles, but maps to null, so topDeviceOf returns null for it.
    handle = m_nextHandle++;
    m_rootHandles[handle] = found->second;
    if (lettersWithoutTopDevice.count(letter) != 0)
        m_rootHandles[handle] = nullptr;
    return STATUS_SUCCESS;
}

Device* SimulatedKernel::topDeviceOf(KernelHandle handle)
{
    SimVolume* volume = nullptr;
    {
        std::lock_guard lock(m_lock);
        auto found = m_rootHandles.find(handle);
        if (found == m_rootHandles.end() || found->second == nullptr)
            return nullptr;
        volume = found->second;
    }
    // Called after m_lock is released, because topOfStack takes the same non-recursive mutex.
    return topOfStack(*volume);
}

void SimulatedKernel::closeHandle(KernelHandle handle)
{
    std::lock_guard lock(m_lock);
    m_rootHandles.erase(handle);
}

void SimulatedKernel::cancelFileOpen(Device& lower, FileObject& file)
{
    std::lock_guard lock(m_lock);
    auto& device = static_cast<SimDevice&>(lower);
    auto& sim = static_cast<SimFileObject&>(file);
    SimDevice* fileSystem = &device;
    // Walks down from the given device to the bottom of its stack. The name is recorded only when
    // that bottom device belongs to a volume.
    while (fileSystem->attachedTo != nullptr)
        fileSystem = fileSystem->attachedTo;
    if (fileSystem->volume != nullptr)
        fileSystem->volume->cancelledOpens.push_back(sim.name);
}

KernelObject* SimulatedKernel::referenceObject(std::uint32_t handle)
{
    std::lock_guard lock(m_lock);
    // Only handles made by createEvent resolve; any other handle gives null. Each successful call
    // adds one to the count eventReferences reports.
    auto found = m_events.find(handle);
    if (found == m_events.end())
        return nullptr;
    ++found->second->references;
    return found->second.get();
}

void SimulatedKernel::dereferenceObject(KernelObject& object)
{
    std::lock_guard lock(m_lock);
    --static_cast<SimEvent&>(object).references;
}

void SimulatedKernel::setEvent(KernelObject& event)
{
    std::lock_guard lock(m_lock);
    auto& sim = static_cast<SimEvent&>(event);
    // The driver's set counts in sets and wakes every waitEvent caller, since all events share
    // m_eventSet.
    ++sim.sets;
    sim.signalled = true;
    m_eventSet.notify_all();
}

NtStatus SimulatedKernel::startSystemThread(std::function<void()> body, std::unique_ptr<SystemThread>& thread)
{
    {
        std::lock_guard lock(m_lock);
        // The fault check and the counter are handled under the lock, but the thread is created
        // after the lock is released so its body can use the kernel at once. Only successful
        // starts are counted.
        if (!isSuccess(threadStartFailure))
            return threadStartFailure;
        ++m_threadsStarted;
    }
    thread = std::make_unique<SimThread>(std::move(body));
    return STATUS_SUCCESS;
}

void SimulatedKernel::setCurrentThreadPriority(int priority)
{
    std::lock_guard lock(m_lock);
    m_lastPriority = priority;
}

void* SimulatedKernel::allocatePool(std::size_t size, std::uint32_t tag)
{
    std::lock_guard lock(m_lock);
    // A failing tag returns null without calling malloc, and the per-tag count rises only for
    // blocks actually returned. Two allocations and one free under tag T leave poolBlocksInUse(T)
    // at 1.
    if (failingPoolTags.count(tag) != 0)
        return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr)
        ++m_poolInUse[tag];
    return block;
}

void SimulatedKernel::freePool(void* block, std::uint32_t tag)
{
    std::lock_guard lock(m_lock);
    std::free(block);
    --m_poolInUse[tag];
}

// Volumes.

SimVolume& SimulatedKernel::addVolume(const std::string& label, bool network)
{
    // The new file-system device is not ours, so requests reaching it go to fileSystemRequest. Its
    // fastIo points at the volume's own table.
    std::lock_guard lock(m_lock);
    auto volume = std::make_unique<SimVolume>();
    auto device = std::make_unique<SimDevice>();
    volume->label = label;
    volume->network = network;
    device->type = network ? FILE_DEVICE_NETWORK_FILE_SYSTEM : FILE_DEVICE_DISK_FILE_SYSTEM;
    device->volume = volume.get();
    device->fastIo = &volume->fastIo;
    volume->fileSystemDevice = device.get();
    SimVolume* raw = volume.get();
    for (std::size_t i = 0; i < kFastIoEntryCount; ++i) {
        const auto entry = static_cast<FastIoEntry>(i);
        // Each routine reads the request's level before taking m_lock, since currentLevel takes
        // the request's own lock. It stores a pointer to the caller's FastIoCall, which is only
        // usable while that call object lives. fastIoAnswer is read at call time, so a test can
        // change it after adding the volume.
        volume->fastIo.routines[i] = [this, raw, entry](FastIoCall& call, Device* target) -> std::uint32_t {
            Device* level = nullptr;
            if (auto* request = dynamic_cast<SimRequest*>(call.request))
                level = request->currentLevel();
            std::lock_guard guard(m_lock);
            raw->fastIoCalls.push_back(FastIoRecord { entry, target, &call, level });
            return raw->fastIoAnswer;
        };
    }
    // The kernel owns both objects through unique_ptr, so the returned reference and the raw
    // pointers stay valid for the kernel's lifetime.
    m_devices.push_back(std::move(device));
    m_volumes.push_back(std::move(volume));
    return *raw;
}

void SimulatedKernel::assignLetter(char letter, SimVolume& volume)
{
    std::lock_guard lock(m_lock);
    // Replaces any earlier volume for the letter; one volume can hold several letters.
    m_letters[letter] = &volume;
}

Device* SimulatedKernel::topOfStack(SimVolume& volume)
{
    std::lock_guard lock(m_lock);
    SimDevice* top = volume.fileSystemDevice;
    while (top->attachedTop != nullptr)
        top = top->attachedTop;
    return top;
}

VolumeLog SimulatedKernel::volumeLog(const SimVolume& volume) const
{
    std::lock_guard lock(m_lock);
    // Copies the four logs under the lock, so the test gets one consistent moment while other
    // threads go on.
    return VolumeLog { volume.opened, volume.cancelledOpens, volume.passedThrough, volume.fastIoCalls };
}

void SimulatedKernel::dismount(SimVolume& volume)
{
    SimDevice* above = nullptr;
    DriverEntryPoints* entryPoints = nullptr;
    {
        std::lock_guard lock(m_lock);
        above = volume.fileSystemDevice->attachedTop;
        entryPoints = m_entryPoints;
    }
    // Acts only when the device directly above the file system is ours and entry points are
    // installed. The driver's detach routine runs without m_lock so it can call detachDevice. The
    // volume and its letters stay in place.
    if (above == nullptr || !above->ours || entryPoints == nullptr)
        return;
    FastIoCall call;
    call.targetDevice = volume.fileSystemDevice;
    entryPoints->fastIo(FastIoEntry::FastIoDetachDevice, call, above);
}

SimVolume* SimulatedKernel::volumeOfLetter(char letter) const
{
    std::lock_guard lock(m_lock);
    auto found = m_letters.find(letter);
    return found == m_letters.end() ? nullptr : found->second;
}

std::shared_ptr<SimFileObject> SimulatedKernel::makeFileObject(char letter, const std::string& name)
{
    auto file = std::make_shared<SimFileObject>();
    file->name = name;
    // For an unknown letter the file object keeps the disk type and no volume device.
    if (SimVolume* volume = volumeOfLetter(letter)) {
        file->type = volume->fileSystemDevice->type;
        file->volume = volume->fileSystemDevice;
    }
    return file;
}

std::shared_ptr<SimRequest> SimulatedKernel::beginOpen(char letter, OpenSpec spec)
{
    auto request = std::make_shared<SimRequest>(*this, MajorFunction::Create);
    request->file = makeFileObject(letter, spec.name);
    request->file->unconvertible = spec.unconvertible;
    request->file->program = spec.program;
    request->file->usersFile = spec.usersFile;
    request->file->related = spec.related;
    request->options = spec.options;
    request->forExecution = spec.forExecution;
    // An empty process body is replaced by a default process named "prog.exe" with id 4242.
    request->process = spec.process.body.empty() ? makeProcess("prog.exe", 4242) : std::move(spec.process);
    SimVolume* volume = volumeOfLetter(letter);
    // An unknown letter completes at once with STATUS_OBJECT_NAME_NOT_FOUND and the driver never
    // sees the request.
    if (volume == nullptr) {
        request->complete(STATUS_OBJECT_NAME_NOT_FOUND, 0);
        return request;
    }
    // The dispatch status is ignored; the request's own completion carries the result.
    callDriver(*topOfStack(*volume), *request);
    return request;
}

NtStatus SimulatedKernel::open(char letter, OpenSpec spec)
{
    // Blocks until completion, including a completion made later on a file-system thread.
    return beginOpen(letter, std::move(spec))->wait();
}

NtStatus SimulatedKernel::sendRequest(char letter, MajorFunction major)
{
    SimVolume* volume = volumeOfLetter(letter);
    if (volume == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto request = std::make_shared<SimRequest>(*this, major);
    // Each such request carries a file object named "\x".
    request->file = makeFileObject(letter, "\\x");
    callDriver(*topOfStack(*volume), *request);
    return request->wait();
}

std::uint32_t SimulatedKernel::fastIo(char letter, FastIoEntry entry, FastIoCall& call)
{
    SimVolume* volume = volumeOfLetter(letter);
    if (volume == nullptr)
        return 0;
    auto* top = static_cast<SimDevice*>(topOfStack(*volume));
    // With a filter of ours on top the driver's fast-I/O handles the call; with nothing attached
    // the file system's routine is called directly. An unknown letter answers 0.
    if (top->ours) {
        DriverEntryPoints* entryPoints = nullptr;
        {
            std::lock_guard lock(m_lock);
            entryPoints = m_entryPoints;
        }
        return entryPoints->fastIo(entry, call, top);
    }
    return volume->fastIo.routines[static_cast<std::size_t>(entry)](call, top);
}

std::uint32_t SimulatedKernel::fastIoForFile(FastIoEntry entry, FastIoCall& call)
{
    DriverEntryPoints* entryPoints = nullptr;
    {
        std::lock_guard lock(m_lock);
        entryPoints = m_entryPoints;
    }
    // Passes no device, as the platform does for calls that only carry a file object.
    return entryPoints->fastIo(entry, call, nullptr);
}

NtStatus SimulatedKernel::callDriver(Device& target, SimRequest& request)
{
    auto& device = static_cast<SimDevice&>(target);
    // Entry points are read under the lock but called without it. A device that is not ours is
    // expected to be a file-system device, since only those have a volume.
    if (device.ours) {
        DriverEntryPoints* entryPoints = nullptr;
        {
            std::lock_guard lock(m_lock);
            entryPoints = m_entryPoints;
        }
        return entryPoints->dispatch(device, request);
    }
    return fileSystemRequest(*device.volume, request);
}

void SimulatedKernel::runOnFileSystemThread(std::function<void()> work)
{
    std::lock_guard lock(m_lock);
    // The thread starts at once and is joined only by the destructor.
    m_fileSystemThreads.emplace_back(std::move(work));
}

NtStatus SimulatedKernel::fileSystemRequest(SimVolume& volume, SimRequest& request)
{
    NtStatus status = STATUS_SUCCESS;
    std::uintptr_t information = 0;
    bool onOwnThread = false;
    {
        std::lock_guard lock(m_lock);
        // Requests other than Create are only logged and succeed with information 0. A Create
        // whose name is in failingNames returns that status and is not added to opened; otherwise
        // it reports FILE_OPENED.
        if (request.majorFunction() != MajorFunction::Create) {
            volume.passedThrough.push_back(request.majorFunction());
        } else {
            const std::string& name = request.file->name;
            auto failing = volume.failingNames.find(name);
            if (failing != volume.failingNames.end()) {
                status = failing->second;
            } else {
                volume.opened.push_back(name);
                information = FILE_OPENED;
            }
            onOwnThread = completeOnFileSystemThread;
        }
    }
    // Only Create requests can finish on their own thread. shared_from_this keeps the request
    // alive until that thread has run, which works because every request here is made with
    // make_shared. The caller then sees STATUS_PENDING.
    if (onOwnThread) {
        std::shared_ptr<SimRequest> held = request.shared_from_this();
        runOnFileSystemThread([held, status, information] { held->lowerFinished(status, information); });
        return STATUS_PENDING;
    }
    request.lowerFinished(status, information);
    return status;
}

// The control device.

SimDevice* SimulatedKernel::namedDevice(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    // Returns the first non-deleted device with that name, or null.
    for (const auto& device : m_devices) {
        if (device->name == name && !device->deleted)
            return device.get();
    }
    return nullptr;
}

NtStatus SimulatedKernel::openControlDevice()
{
    SimDevice* control = namedDevice(kControlDeviceName);
    {
        std::lock_guard lock(m_lock);
        // The device and its link must both exist. A second open of an exclusive device that is
        // already open is denied without reaching the driver.
        if (control == nullptr || m_links.count(kControlDeviceLink) == 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (control->exclusive && m_controlOpen)
            return STATUS_ACCESS_DENIED;
    }
    const NtStatus status = sendControlDeviceRequest(MajorFunction::Create);
    // The open flag is set only when the driver's Create succeeded.
    if (isSuccess(status)) {
        std::lock_guard lock(m_lock);
        m_controlOpen = true;
    }
    return status;
}

NtStatus SimulatedKernel::closeControlDevice()
{
    const NtStatus status = sendControlDeviceRequest(MajorFunction::Close);
    std::lock_guard lock(m_lock);
    // The flag is cleared whatever the driver answered to Close.
    m_controlOpen = false;
    return status;
}

NtStatus SimulatedKernel::sendControlDeviceRequest(MajorFunction major)
{
    SimDevice* control = namedDevice(kControlDeviceName);
    if (control == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The request carries no file object; the call blocks until the driver completes it.
    auto request = std::make_shared<SimRequest>(*this, major);
    callDriver(*control, *request);
    return request->wait();
}

ControlResult SimulatedKernel::deviceControl(std::uint32_t code, std::span<std::byte> input, std::span<std::byte> output, ControlPath path)
{
    SimDevice* control = namedDevice(kControlDeviceName);
    if (control == nullptr)
        return { STATUS_OBJECT_NAME_NOT_FOUND, 0 };

    // On the fast-I/O path a nonzero answer means the driver handled the call, and its ioStatus is
    // returned. A zero answer falls through to an ordinary dispatched request.
    if (path == ControlPath::FastIo) {
        DriverEntryPoints* entryPoints = nullptr;
        {
            std::lock_guard lock(m_lock);
            entryPoints = m_entryPoints;
        }
        IoStatusBlock ioStatus;
        FastIoCall call;
        call.controlCode = code;
        call.inputBuffer = input;
        call.outputBuffer = output;
        call.ioStatus = &ioStatus;
        if (entryPoints->fastIo(FastIoEntry::FastIoDeviceControl, call, control) != 0)
            return { ioStatus.Status, static_cast<std::uint32_t>(ioStatus.Information) };
    }

    auto request = std::make_shared<SimRequest>(*this, MajorFunction::DeviceControl);
    request->code = code;
    std::vector<std::byte> systemBuffer;
    const bool buffered = controlCodeMethod(code) == METHOD_BUFFERED;
    // A buffered code gets one system buffer sized max(input, output), shared by both spans. With
    // 8 input bytes and 16 output bytes the buffer has 16 bytes, input is its first 8, and output
    // is all 16.
    if (buffered) {
        systemBuffer.assign(std::max(input.size(), output.size()), std::byte { 0 });
        std::copy(input.begin(), input.end(), systemBuffer.begin());
        request->input = std::span<std::byte>(systemBuffer.data(), input.size());
        request->output = std::span<std::byte>(systemBuffer.data(), output.size());
    } else {
        request->input = input;
        request->output = output;
    }
    callDriver(*control, *request);
    const NtStatus status = request->wait();
    const auto returned = static_cast<std::uint32_t>(request->information());
    // Only after success are min(returned, output size) bytes copied back, while returned is still
    // reported in full. If the driver claims 32 bytes for a 16-byte output, 16 are copied and 32
    // is returned.
    if (buffered && isSuccess(status))
        std::copy_n(systemBuffer.begin(), std::min<std::size_t>(returned, output.size()), output.begin());
    return { status, returned };
}

// Events.

std::uint32_t SimulatedKernel::createEvent()
{
    std::lock_guard lock(m_lock);
    // Handles start at 0x100 and step by 4: 0x100, 0x104, 0x108.
    const std::uint32_t handle = m_nextEvent;
    m_nextEvent += 4;
    m_events[handle] = std::make_unique<SimEvent>();
    return handle;
}

void SimulatedKernel::waitEvent(std::uint32_t handle)
{
    std::unique_lock lock(m_lock);
    // at() throws std::out_of_range for a handle that was never created. Events are never erased,
    // so the reference stays valid while waiting.
    SimEvent& event = *m_events.at(handle);
    m_eventSet.wait(lock, [&] { return event.signalled; });
    // Clearing after the wake makes the event auto-reset: one set releases one waitEvent.
    event.signalled = false;
}

bool SimulatedKernel::tryWaitEvent(std::uint32_t handle)
{
    std::lock_guard lock(m_lock);
    SimEvent& event = *m_events.at(handle);
    // Reads and clears the flag in one step and never blocks.
    return std::exchange(event.signalled, false);
}

void SimulatedKernel::signalEvent(std::uint32_t handle)
{
    std::lock_guard lock(m_lock);
    // Signals without counting in sets, so eventSetCount reports only the driver's setEvent calls.
    m_events.at(handle)->signalled = true;
    m_eventSet.notify_all();
}

int SimulatedKernel::eventSetCount(std::uint32_t handle) const
{
    std::lock_guard lock(m_lock);
    return m_events.at(handle)->sets;
}

int SimulatedKernel::eventReferences(std::uint32_t handle) const
{
    std::lock_guard lock(m_lock);
    return m_events.at(handle)->references;
}

// What happened.

int SimulatedKernel::devicesCreated() const
{
    std::lock_guard lock(m_lock);
    return m_devicesCreated;
}

int SimulatedKernel::devicesLive() const
{
    std::lock_guard lock(m_lock);
    // Counts only devices the driver created and has not deleted; volumes' file-system devices are
    // never counted.
    return static_cast<int>(std::count_if(m_devices.begin(), m_devices.end(), [](const auto& d) { return d->ours && !d->deleted; }));
}

bool SimulatedKernel::linkExists(const std::string& link) const
{
    std::lock_guard lock(m_lock);
    return m_links.count(link) != 0;
}

int SimulatedKernel::openRootHandles() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_rootHandles.size());
}

int SimulatedKernel::systemThreadsStarted() const
{
    std::lock_guard lock(m_lock);
    return m_threadsStarted;
}

int SimulatedKernel::lastThreadPriority() const
{
    std::lock_guard lock(m_lock);
    return m_lastPriority;
}

std::size_t SimulatedKernel::poolBlocksInUse(std::uint32_t tag) const
{
    std::lock_guard lock(m_lock);
    auto found = m_poolInUse.find(tag);
    // A tag never allocated reports 0.
    return found == m_poolInUse.end() ? 0 : found->second;
}

} // namespace vz::driver::sim

#include "platform/fanotify/fanotify_kernel.h"

#include "common/environment.h"
#include "platform/fanotify/clean_marks.h"
#include "platform/fanotify/drive_form_name.h"
#include "platform/fanotify/fanotify_device.h"
#include "platform/fanotify/fanotify_events.h"
#include "platform/fanotify/process_object.h"
#include "platform/fanotify/program_content.h"
#include "platform/fanotify/unwatched_marks.h"
#include "platform/linux/kept_by_root.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vz::platform {

using namespace vz::driver;

namespace {

constexpr std::uint32_t FILE_DIRECTORY_FILE = 0x01;
constexpr std::uint32_t FILE_OPEN = 1;
constexpr std::uintptr_t FILE_OPENED = 1;
// A worker at the platform's priority 16 (the lowest real-time level) runs before
// ordinary threads here too.
constexpr int kRaisedNice = -10;
constexpr std::size_t kReadBufferSize = 64 * 1024;
// More than one event of this group takes (its metadata; no information records).
constexpr std::size_t kRoomForAnEvent = 1024;
// How long the reader keeps looking for the next event before it sleeps.
constexpr std::chrono::microseconds kBusyLook { 100 };

bool isEventFd(int fd)
{
    char link[64];
    char target[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:[eventfd]";
}

} // namespace

// The file an event names, read from the descriptor the kernel opened on it. Its
// status is read once, when the event arrives: the content stamp of an examination is
// the file as it was at its open.
class FanotifyFile final : public FileObject {
public:
    FanotifyFile(FanotifyKernel& kernel, int fd, const EventFileStatus& status, FanotifyDevice* volume, std::uint64_t namesSince)
        : m_kernel(kernel)
        , m_fd(fd)
        , m_status(status.status)
        , m_mountId(status.mountId)
        , m_volume(volume)
        , m_namesSince(namesSince)
    {
    }

    bool hasName() const override { return name().has_value(); }
    std::optional<std::string> ansiName() const override { return name(); }
    FileObject* relatedFileObject() const override { return nullptr; }
    std::uint32_t deviceType() const override { return FILE_DEVICE_DISK_FILE_SYSTEM; }
    Device* volumeDevice() const override { return m_volume; }
    // The event's descriptor: valid until the event is answered.
    int descriptor() const { return m_fd; }
    const struct stat& status() const { return m_status; }
    std::optional<ContentStamp> contentStamp() const override { return contentStampOf(m_status); }
    // The event's descriptor reads without events of its own and without touching the
    // access time.
    bool startsLikeProgram() const override { return platform::startsLikeProgram(m_fd, m_status); }
    // Read once, when first asked: the status at the open, the file system's storage
    // and, for the name, the folder the descriptor's path gives now; the key likewise.
    bool keptByRoot() const override
    {
        if (!m_keptByRoot)
            m_keptByRoot = contentKeptByRoot(m_fd, m_status);
        return *m_keptByRoot;
    }
    bool nameKeptByRoot() const override
    {
        if (!m_nameKeptByRoot)
            m_nameKeptByRoot = keptByRoot() && platform::nameKeptByRoot(m_fd, m_status);
        return *m_nameKeptByRoot;
    }
    std::optional<std::string> fileKey() const override
    {
        if (!m_keyRead) {
            m_keyRead = true;
            m_key = fileKeyOf(m_fd);
        }
        return m_key;
    }
    bool renamedLately() const override { return m_kernel.renamedSince(m_fd, *m_volume, m_namesSince); }

private:
    const std::optional<std::string>& name() const
    {
        if (!m_resolved) {
            m_resolved = true;
            m_name = volumeFormName(m_fd, *m_volume, m_mountId);
        }
        return m_name;
    }

    FanotifyKernel& m_kernel;
    int m_fd;
    struct stat m_status;
    std::optional<std::uint64_t> m_mountId;
    FanotifyDevice* m_volume;
    // The serial of the name reports when the permission queue was last seen empty
    // before this event was read.
    std::uint64_t m_namesSince;
    mutable bool m_resolved = false;
    mutable std::optional<std::string> m_name;
    mutable std::optional<bool> m_keptByRoot;
    mutable std::optional<bool> m_nameKeptByRoot;
    mutable bool m_keyRead = false;
    mutable std::optional<std::string> m_key;
};

// One permission event as an open request. It is answered exactly once: passed down
// (allow), completed (allow on success, deny on failure), or let through when the
// kernel object goes.
class FanotifyOpen final : public Request {
public:
    FanotifyOpen(FanotifyKernel& kernel, int fd, std::uint64_t mask, std::int32_t pid, const EventFileStatus& status, FanotifyDevice* volume,
        std::uint64_t namesSince)
        : m_kernel(kernel)
        , m_fd(fd)
        , m_mask(mask)
        , m_pid(pid)
        , m_file(kernel, fd, status, volume, namesSince)
    {
    }
    ~FanotifyOpen() override { respond(true); }

    MajorFunction majorFunction() const override { return MajorFunction::Create; }
    FileObject* fileObject() override { return &m_file; }
    std::uint32_t createOptions() const override
    {
        const bool directory = S_ISDIR(m_file.status().st_mode);
        return (FILE_OPEN << 24) | (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    }
    ProcessObject requestingProcess() const override
    {
        if (m_process.empty()) {
            char buffer[32];
            m_process = makeProcessObject(readCommandName(m_pid, buffer));
        }
        return { m_process, static_cast<std::uint32_t>(m_pid) };
    }
    bool opensForExecution() const override { return (m_mask & FAN_OPEN_EXEC_PERM) != 0; }
    std::uint32_t controlCode() const override { return 0; }
    std::span<std::byte> inputBuffer() override { return {}; }
    std::span<std::byte> outputBuffer() override { return {}; }

    NtStatus passDown(Device&) override
    {
        respond(true);
        return STATUS_SUCCESS;
    }
    // The permission event stands for the finished open: the file system has opened
    // the file, and the completion decides whether the program gets it now.
    NtStatus passDown(Device&, CompletionRoutine completion) override
    {
        const IoStatusBlock opened { STATUS_SUCCESS, FILE_OPENED };
        const NtStatus status = completion(*this, opened);
        if (status == STATUS_MORE_PROCESSING_REQUIRED)
            return STATUS_PENDING;
        respond(true);
        return status;
    }
    void complete(NtStatus status, std::uintptr_t) override
    {
        respond(isSuccess(status));
        m_kernel.finished(*this);
    }
    void markPending() override {}
    void setCancelRoutine(CancelRoutine) override {}
    // Linux never takes a permission event away from its listener.
    bool clearCancelRoutine() override { return true; }
    void moveToNextLevel(Device&) override {}
    void moveBackLevel() override {}

    bool answered() const { return m_answered.load(); }
    bool done = false; // guarded by the kernel's opens lock

private:
    void respond(bool allow)
    {
        if (m_answered.exchange(true))
            return;
        m_kernel.answer(m_fd.get(), allow);
        m_fd.reset();
    }

    FanotifyKernel& m_kernel;
    UniqueFd m_fd;
    std::uint64_t m_mask;
    std::int32_t m_pid;
    FanotifyFile m_file;
    mutable std::vector<std::uint8_t> m_process;
    std::atomic<bool> m_answered { false };
};

class EventObject final : public KernelObject {
public:
    explicit EventObject(UniqueFd fd) : m_fd(std::move(fd)) {}
    void set()
    {
        const std::uint64_t one = 1;
        if (::write(m_fd.get(), &one, sizeof one) != sizeof one) {
            // A counter at its limit stays signalled, which is all a waiter needs.
        }
    }

private:
    UniqueFd m_fd;
};

class LinuxSystemThread final : public SystemThread {
public:
    explicit LinuxSystemThread(std::function<void()> body) : m_thread(std::move(body)) {}
    ~LinuxSystemThread() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

Result<std::unique_ptr<FanotifyKernel>> FanotifyKernel::create(const DriveTable& drives)
{
    // An unlimited queue: a burst of opens beyond the default 16384 events would
    // otherwise be let through by the kernel unexamined.
    UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
        O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK | O_NOATIME));
    if (!group.valid())
        return Error::fromErrno("fanotify_init", errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return Error::fromErrno("eventfd", errno);
    UniqueFd mountTable(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!mountTable.valid())
        return Error::fromErrno("open", errno, "/proc/self/mountinfo");
    return std::unique_ptr<FanotifyKernel>(new FanotifyKernel(drives, std::move(group), std::move(wake), std::move(mountTable)));
}

FanotifyKernel::FanotifyKernel(const DriveTable& drives, UniqueFd group, UniqueFd wake, UniqueFd mountTable)
    : m_drives(drives)
    , m_group(std::move(group))
    , m_wake(std::move(wake))
    , m_mountTable(std::move(mountTable))
    , m_ownPid(static_cast<std::int32_t>(::getpid()))
    , m_guardRoots(environment::guardRoots())
{
    if (!UnwatchedMarks::hardLinksProtected())
        std::fputs("QelAVMon: fs.protected_hardlinks is off, so any user may link any file; every open of a file of an unwatched kind is reported\n", stderr);
    m_unwatched = UnwatchedMarks::create(m_group.get());
    if (!m_unwatched)
        std::fprintf(stderr, "QelAVMon: the kernel reports no renames (%s); every open of a file of an unwatched kind is reported\n", std::strerror(errno));
    struct stat root {};
    if (::stat("/", &root) == 0)
        m_rootDevice = root.st_dev;
    readMountTable();
}

FanotifyKernel::~FanotifyKernel()
{
    stopEvents();
    // Whatever the driver still keeps is let through (each open answers in its
    // destructor) before the group's descriptor closes.
    std::lock_guard lock(m_opensLock);
    m_heldOpens.clear();
    for (EventObject* object : m_objects)
        delete object;
}

Result<void> FanotifyKernel::startEvents()
{
    if (m_reader.joinable())
        return Success {};
    m_stopping.store(false);
    m_reader = std::thread([this] { readEvents(); });
    return Success {};
}

void FanotifyKernel::stopEvents()
{
    if (!m_reader.joinable())
        return;
    m_stopping.store(true);
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) != sizeof one) {
        // The counter is already non-zero: the reader wakes anyway.
    }
    m_reader.join();
}

void FanotifyKernel::excludeProcess(std::int32_t pid)
{
    std::lock_guard lock(m_excludedLock);
    m_excluded.insert(pid);
}

void FanotifyKernel::includeProcess(std::int32_t pid)
{
    std::lock_guard lock(m_excludedLock);
    auto found = m_excluded.find(pid);
    if (found != m_excluded.end())
        m_excluded.erase(found);
}

void FanotifyKernel::leaveChildAlone(std::int32_t pid, UniqueFd process)
{
    std::lock_guard lock(m_excludedLock);
    m_childPid = process.valid() ? pid : 0;
    m_childProcess = std::move(process);
}

bool FanotifyKernel::isExcluded(std::int32_t pid) const
{
    if (pid == m_ownPid)
        return true;
    std::lock_guard lock(m_excludedLock);
    if (pid != 0 && pid == m_childPid) {
        // A pidfd becomes readable when its process has ended.
        pollfd ended { m_childProcess.get(), POLLIN, 0 };
        if (::poll(&ended, 1, 0) == 0)
            return true;
        m_childPid = 0;
        m_childProcess.reset();
    }
    return m_excluded.count(pid) != 0;
}

void FanotifyKernel::setCallDescriptors(std::vector<UniqueFd>* descriptors)
{
    std::lock_guard lock(m_callLock);
    m_callDescriptors = descriptors;
}

void FanotifyKernel::setReplyDescriptors(std::vector<UniqueFd>* descriptors)
{
    std::lock_guard lock(m_callLock);
    m_replyDescriptors = descriptors;
}

Device* FanotifyKernel::namedDevice(std::string_view name) const
{
    std::shared_lock lock(m_devicesLock);
    for (const auto& device : m_devices) {
        if (!device->deleted && device->name == name)
            return device.get();
    }
    return nullptr;
}

ProcessObject FanotifyKernel::startProcess()
{
    static const std::vector<std::uint8_t> system = startProcessObject();
    return { system, static_cast<std::uint32_t>(m_ownPid) };
}

NtStatus FanotifyKernel::createDevice(const DeviceSpec& spec, Device*& created)
{
    auto device = std::make_unique<FanotifyDevice>();
    device->ours = true;
    device->name = spec.name;
    device->type = spec.deviceType;
    std::unique_lock lock(m_devicesLock);
    created = device.get();
    m_devices.push_back(std::move(device));
    return STATUS_SUCCESS;
}

void FanotifyKernel::deleteDevice(Device& device)
{
    std::unique_lock lock(m_devicesLock);
    static_cast<FanotifyDevice&>(device).deleted = true;
}

// The control device is reached through its socket; the link has no other form here.
NtStatus FanotifyKernel::createSymbolicLink(std::string_view, std::string_view)
{
    return STATUS_SUCCESS;
}

void FanotifyKernel::deleteSymbolicLink(std::string_view) {}

void FanotifyKernel::installEntryPoints(DriverEntryPoints& entryPoints)
{
    m_entryPoints.store(&entryPoints);
}

// A denied permission event never reaches the program: there is no open to undo.
void FanotifyKernel::cancelFileOpen(Device&, FileObject&) {}

KernelObject* FanotifyKernel::referenceObject(std::uint32_t handle)
{
    std::lock_guard lock(m_callLock);
    if (m_callDescriptors == nullptr || handle == 0 || handle > m_callDescriptors->size())
        return nullptr;
    const int fd = (*m_callDescriptors)[handle - 1].get();
    if (!isEventFd(fd))
        return nullptr;
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid())
        return nullptr;
    auto* object = new EventObject(std::move(own));
    m_objects.insert(object);
    return object;
}

void FanotifyKernel::dereferenceObject(KernelObject& object)
{
    std::lock_guard lock(m_callLock);
    auto* event = static_cast<EventObject*>(&object);
    if (m_objects.erase(event) != 0)
        delete event;
}

void FanotifyKernel::setEvent(KernelObject& event)
{
    static_cast<EventObject&>(event).set();
}

namespace {

// The file of a request, held by a descriptor of the daemon's own after the event has
// been answered and its descriptor closed.
class FileReference final : public KernelObject {
public:
    explicit FileReference(UniqueFd fd) : descriptor(std::move(fd)) {}
    UniqueFd descriptor;
};

} // namespace

std::shared_ptr<KernelObject> FanotifyKernel::referenceFile(FileObject& file)
{
    UniqueFd own(::fcntl(static_cast<FanotifyFile&>(file).descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!own.valid())
        return nullptr;
    return std::make_shared<FileReference>(std::move(own));
}

bool FanotifyKernel::handOverFile(KernelObject& file)
{
    std::lock_guard lock(m_callLock);
    if (m_replyDescriptors == nullptr)
        return false;
    UniqueFd copy(::fcntl(static_cast<FileReference&>(file).descriptor.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
        return false;
    m_replyDescriptors->push_back(std::move(copy));
    return true;
}

// Only files of watched file systems come here: the file object is an event's.
void FanotifyKernel::rememberExaminedClean(FileObject& file, const ContentStamp& asExamined)
{
    if (markExaminedClean(m_group.get(), static_cast<FanotifyFile&>(file).descriptor(), asExamined) == CleanMark::Failed
        && !m_reportedCleanMarks.exchange(true)) {
        // A kernel before 6.0 has no such marks: every open is asked about, as before.
        std::fprintf(stderr, "QelAVMon: the kernel keeps no note of clean files (%s); every open is asked about\n", std::strerror(errno));
    }
}

void FanotifyKernel::rememberUnwatched(FileObject& file)
{
    auto& event = static_cast<FanotifyFile&>(file);
    auto* volume = static_cast<FanotifyDevice*>(event.volumeDevice());
    if (m_unwatched && volume != nullptr && volume->namesWatched.load())
        m_unwatched->remember(event.descriptor(), event.status(), volume->device);
}

void FanotifyKernel::forgetExaminedClean()
{
    if (!(m_unwatched ? m_unwatched->forgetAll() : forgetExaminedCleanMarks(m_group.get())))
        std::fprintf(stderr, "QelAVMon: the notes of clean files could not be taken off: %s\n", std::strerror(errno));
}

NtStatus FanotifyKernel::startSystemThread(std::function<void()> body, std::unique_ptr<SystemThread>& thread)
{
    thread = std::make_unique<LinuxSystemThread>(std::move(body));
    return STATUS_SUCCESS;
}

void FanotifyKernel::setCurrentThreadPriority(int)
{
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, thread, kRaisedNice) != 0) {
        // Without the privilege to raise it the worker keeps ordinary priority; its
        // ten-millisecond ticks only come a little later under load.
    }
}

void* FanotifyKernel::allocatePool(std::size_t size, std::uint32_t)
{
    return std::malloc(size);
}

void FanotifyKernel::freePool(void* block, std::uint32_t)
{
    std::free(block);
}

void FanotifyKernel::answer(int fd, bool allow)
{
    const fanotify_response response { fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY) };
    if (::write(m_group.get(), &response, sizeof response) != sizeof response) {
        // ENOENT: the opener was killed while it waited and the kernel forgot the
        // event. Nothing else is waiting on this answer.
    }
}

void FanotifyKernel::finished(FanotifyOpen& open)
{
    std::lock_guard lock(m_opensLock);
    open.done = true;
    m_someFinished = true;
}

void FanotifyKernel::sweepFinished()
{
    std::lock_guard lock(m_opensLock);
    if (!m_someFinished)
        return;
    m_someFinished = false;
    m_heldOpens.remove_if([](const std::unique_ptr<FanotifyOpen>& open) { return open->done; });
}

void FanotifyKernel::handleEvent(int fd, std::uint64_t mask, std::int32_t pid, std::uint64_t namesSince)
{
    // Answered here, before the driver sees them: the guard's own opens, opens while
    // no driver is installed, and opens with nothing to examine: what is not a
    // regular file (the driver examines files only) and an empty file (a new file
    // being created, most often), in which nothing can be found. The file's status
    // (with the mount it came through, in one call) is read once and goes with the
    // open.
    DriverEntryPoints* driver = m_entryPoints.load();
    EventFileStatus status;
    FanotifyDevice* volume = nullptr;
    if (driver != nullptr && !isExcluded(pid) && readEventFileStatus(fd, status) && S_ISREG(status.status.st_mode) && status.status.st_size > 0)
        volume = volumeOfFile(status);
    FanotifyDevice* filter = nullptr;
    if (volume != nullptr) {
        std::shared_lock lock(m_devicesLock);
        filter = filterOf(*volume);
    }
    if (filter == nullptr) {
        answer(fd, true);
        ::close(fd);
        return;
    }

    auto open = std::make_unique<FanotifyOpen>(*this, fd, mask, pid, status, volume, namesSince);
    FanotifyOpen* request = open.get();
    {
        // Owned by the list before the driver sees it: the hold worker may complete it
        // before dispatch returns.
        std::lock_guard lock(m_opensLock);
        m_heldOpens.push_back(std::move(open));
    }
    driver->dispatch(*filter, *request);
    std::lock_guard lock(m_opensLock);
    if (request->answered()) {
        request->done = true;
        m_someFinished = true;
    }
}

bool FanotifyKernel::renamedSince(int fd, const FanotifyDevice& volume, std::uint64_t since)
{
    // Without reports (an old kernel, a network file system) nothing is known.
    if (!m_unwatched || !volume.namesWatched.load())
        return false;
    return m_unwatched->renamedSince(fd, since, [this](dev_t device) { return openRootOf(device); });
}

bool FanotifyKernel::drainEvents(std::vector<std::uint8_t>& buffer, bool& reportedOverflow)
{
    bool any = false;
    for (;;) {
        // Every event of this read was queued after the queue was last seen empty; a
        // name given after its open is reported after that moment.
        const std::uint64_t serial = m_unwatched ? m_unwatched->serialNow() : 0;
        const ssize_t got = ::read(m_group.get(), buffer.data(), buffer.size());
        const bool tookAll = got <= 0 || static_cast<std::size_t>(got) + kRoomForAnEvent <= buffer.size();
        if (got <= 0) {
            if (m_unwatched)
                m_unwatched->permissionQueueEmpty(serial);
            return any;
        }
        any = true;
        const FanotifyBatch batch = parseFanotifyEvents(std::span(buffer.data(), static_cast<std::size_t>(got)));
        for (const FanotifyEvent& event : batch.events)
            handleEvent(event.fd, event.mask, event.pid, m_queueEmptyAt);
        if (tookAll) {
            m_queueEmptyAt = serial;
            if (m_unwatched)
                m_unwatched->permissionQueueEmpty(serial);
        }
        if (batch.overflowed) {
            m_overflows.fetch_add(1);
            if (!reportedOverflow) {
                reportedOverflow = true;
                std::fputs("QelAVMon: the kernel's event queue overflowed; opens beyond it were let through unexamined\n", stderr);
            }
        }
        if (batch.malformed && !m_reportedMalformed) {
            m_reportedMalformed = true;
            std::fputs("QelAVMon: the kernel returned events this program cannot read\n", stderr);
        }
        // A read the buffer had room to spare for took every event queued: asking
        // again would only hear "none".
        if (static_cast<std::size_t>(got) + kRoomForAnEvent <= buffer.size())
            return true;
    }
}

void FanotifyKernel::readEvents()
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> buffer(kReadBufferSize);
    pollfd watched[4] = {
        { m_group.get(), POLLIN, 0 },
        { m_wake.get(), POLLIN, 0 },
        { m_mountTable.get(), POLLPRI, 0 },
        { m_unwatched ? m_unwatched->descriptor() : -1, POLLIN, 0 },
    };
    auto openRoot = [this](dev_t device) { return openRootOf(device); };
    // Renames and links first: a file renamed to a name that is examined is reported
    // again before the opens that came after the rename are answered.
    auto readNameChanges = [&] {
        if (m_unwatched)
            m_unwatched->readNameChanges(openRoot);
    };
    bool reportedOverflow = false;
    while (!m_stopping.load()) {
        const int ready = ::poll(watched, 4, 1000);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "QelAVMon: poll: %s\n", std::strerror(errno));
            break;
        }
        if (watched[2].revents & (POLLPRI | POLLERR))
            mountTableChanged();
        if (watched[3].revents & POLLIN)
            readNameChanges();
        if (watched[0].revents & POLLIN) {
            // A program opening files one after the other asks again within a few
            // microseconds of each answer. Looking again for a short while costs this
            // thread little and spares every such open a sleep and a wake-up.
            auto last = Clock::now();
            while (!m_stopping.load()) {
                readNameChanges();
                if (drainEvents(buffer, reportedOverflow)) {
                    last = Clock::now();
                    sweepFinished();
                } else if (Clock::now() - last > kBusyLook) {
                    break;
                }
            }
        }
        sweepFinished();
    }
}

} // namespace vz::platform

#pragma once

#include "common/drives.h"
#include "common/result.h"
#include "driver/filter_extension.h"
#include "driver/kernel_port.h"
#include "platform/linux/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

struct stat;

namespace vz::platform {

class FanotifyDevice;
class FanotifyOpen;
class EventObject;
class UnwatchedMarks;
struct EventFileStatus;

// The guard driver's kernel on Linux. A drive's volume is its file system; putting a
// filter on it is a fanotify file-system mark for permission events on opens and opens
// for execution (a network file system: a mark on the drive's mount), so every mount of
// it in every mount namespace is covered. Local file systems beyond Z: have no letter;
// they are served by the filter of the root file system (C:) and named below "/"; an open is such an event, answered FAN_ALLOW when the
// driver passes it down or completes it with success and FAN_DENY when it completes it
// with a failure. Events handed over by the service are eventfds that arrived with its
// control call.
//
// Threads: one reader answers the kernel's events in order and watches the mount table
// (a file system whose last mount goes away is tearing its volume down); the driver's
// hold worker completes held opens; the control device's thread makes the calls.
class FanotifyKernel final : public driver::KernelPort {
public:
    // Opens the fanotify group (needs CAP_SYS_ADMIN). `drives` letters the mounts.
    static Result<std::unique_ptr<FanotifyKernel>> create(const DriveTable& drives);
    ~FanotifyKernel() override;
    FanotifyKernel(const FanotifyKernel&) = delete;
    FanotifyKernel& operator=(const FanotifyKernel&) = delete;

    // Starts answering events (the driver must have installed its entry points).
    Result<void> startEvents();
    // Stops answering. Events still queued are let through by the kernel when the
    // group's descriptor closes with this object.
    void stopEvents();

    // A duplicate of the permission group, for a client to keep past this daemon's
    // death (its events then wait for the next daemon instead of passing).
    UniqueFd shareGroup() const;
    // Reads `group` (a kept permission group, with the marks of the daemon before)
    // instead of its own from the next startEvents(). Only before any drive is
    // watched: nothing of its own group is held. False when it is no fanotify group.
    bool takeGroup(UniqueFd group);

    // Opens by these processes pass without reaching the driver: the daemon itself,
    // and the service connected to the control device, whose own scans would otherwise
    // wait on themselves.
    void excludeProcess(std::int32_t pid);
    // Leaves the opens of this process alone while it lives (`process`: its pidfd);
    // pid 0: none. One at a time.
    void leaveChildAlone(std::int32_t pid, UniqueFd process);
    void includeProcess(std::int32_t pid);

    // The descriptors that came with the control call being made now; handle n of the
    // call names the n-th of them (counted from 1). Cleared after the call.
    void setCallDescriptors(std::vector<UniqueFd>* descriptors);
    // Where files handed over during that call go: they ride with its reply.
    void setReplyDescriptors(std::vector<UniqueFd>* descriptors);

    // Marks follow the filters' Active flags: an inactive drive costs its openers
    // nothing. Called after each control-device request (set-drives, close).
    void syncMarks();

    // The drive table changed (its owner read the mount table again): a volume whose
    // drive root moved to another mount of its file system follows it, and the local
    // file systems beyond Z: become the volumes the root file system's filter serves.
    void drivesChanged(const std::vector<Drive>& lettered, const std::vector<Drive>& unlettered);

    driver::DriverEntryPoints* entryPoints() const { return m_entryPoints.load(); }
    driver::Device* namedDevice(std::string_view name) const;

    // Events dropped by the kernel's full queue since start (each was let through).
    std::uint64_t overflows() const { return m_overflows.load(); }

    // driver::KernelPort
    driver::ProcessObject startProcess() override;
    driver::NtStatus createDevice(const driver::DeviceSpec& spec, driver::Device*& created) override;
    void deleteDevice(driver::Device& device) override;
    driver::NtStatus createSymbolicLink(std::string_view link, std::string_view deviceName) override;
    void deleteSymbolicLink(std::string_view link) override;
    void installEntryPoints(driver::DriverEntryPoints& entryPoints) override;
    driver::NtStatus attachDevice(driver::Device& filter, driver::Device& target) override;
    void detachDevice(driver::Device& lower) override;
    driver::NtStatus openDirectory(std::string_view path, driver::KernelHandle& handle) override;
    driver::Device* topDeviceOf(driver::KernelHandle handle) override;
    void closeHandle(driver::KernelHandle handle) override;
    void cancelFileOpen(driver::Device& lower, driver::FileObject& file) override;
    driver::KernelObject* referenceObject(std::uint32_t handle) override;
    void dereferenceObject(driver::KernelObject& object) override;
    void setEvent(driver::KernelObject& event) override;
    std::shared_ptr<driver::KernelObject> referenceFile(driver::FileObject& file) override;
    bool handOverFile(driver::KernelObject& file) override;
    void rememberExaminedClean(driver::FileObject& file, const driver::ContentStamp& asExamined) override;
    void forgetExaminedClean() override;
    void rememberUnwatched(driver::FileObject& file) override;
    driver::NtStatus startSystemThread(std::function<void()> body, std::unique_ptr<driver::SystemThread>& thread) override;
    void setCurrentThreadPriority(int priority) override;
    void* allocatePool(std::size_t size, std::uint32_t tag) override;
    void freePool(void* block, std::uint32_t tag) override;

private:
    friend class FanotifyOpen;
    friend class FanotifyFile;

    FanotifyKernel(const DriveTable& drives, UniqueFd group, UniqueFd wake, UniqueFd mountTable);
    // The root of the watched file system `device`, opened for a moment.
    UniqueFd openRootOf(dev_t device);

    struct OpenedRoot {
        UniqueFd fd;
        dev_t device = 0;
        std::string root;
        bool network = false;
    };

    void readEvents();
    bool drainEvents(std::vector<std::uint8_t>& buffer, bool& reportedOverflow);
    void handleEvent(int fd, std::uint64_t mask, std::int32_t pid, std::uint64_t namesSince);
    // Whether the file of an event read with `since` was given a name after its open
    // may have been made (UnwatchedMarks::renamedSince).
    bool renamedSince(int fd, const FanotifyDevice& volume, std::uint64_t since);
    void answer(int fd, bool allow);
    void finished(FanotifyOpen& open);
    void sweepFinished();
    void mountTableChanged();
    bool setMark(FanotifyDevice& volume, bool marked);
    bool mayMark(const FanotifyDevice& volume) const;
    FanotifyDevice* volumeOfFile(const EventFileStatus& file);
    FanotifyDevice* filterOf(const FanotifyDevice& volume) const;
    void readMountTable();
    bool isExcluded(std::int32_t pid) const;

    const DriveTable& m_drives;
    UniqueFd m_group;
    UniqueFd m_wake;
    UniqueFd m_mountTable;
    std::atomic<driver::DriverEntryPoints*> m_entryPoints { nullptr };
    std::thread m_reader;
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint64_t> m_overflows { 0 };
    bool m_reportedMalformed = false;
    std::atomic<bool> m_reportedCleanMarks { false };
    // Files passed for their kind; nullptr where the kernel reports no renames.
    std::unique_ptr<UnwatchedMarks> m_unwatched;
    // The serial of the name reports when the reader last saw the permission queue
    // empty (the reader's own).
    std::uint64_t m_queueEmptyAt = 0;

    // Devices live as long as the kernel object: an event being answered may still
    // name one the driver has just deleted.
    mutable std::shared_mutex m_devicesLock;
    std::list<std::unique_ptr<FanotifyDevice>> m_devices;
    std::map<dev_t, FanotifyDevice*> m_volumesByDevice;
    // The daemon's mount table as last read: mount id to file system, for opens whose
    // descriptor's device is not its file system's (an overlay's files).
    std::map<std::uint64_t, dev_t> m_mountDevices;
    dev_t m_rootDevice = 0;
    // How often the mount table was read (from 1).
    std::atomic<std::uint64_t> m_mountTableReadings { 1 };
    std::map<driver::KernelHandle, OpenedRoot> m_handles;
    driver::KernelHandle m_nextHandle = 1;

    mutable std::mutex m_excludedLock;
    std::multiset<std::int32_t> m_excluded;
    // The client's child left alone, by pid while its pidfd shows it alive: a pid taken
    // again by another process once the child ended is not left alone.
    mutable std::int32_t m_childPid = 0;
    mutable UniqueFd m_childProcess;
    const std::int32_t m_ownPid;
    // VODAZEDAD_GUARD_ROOTS at the start: the only file systems that may be watched.
    const std::vector<std::string> m_guardRoots;

    std::mutex m_callLock;
    std::vector<UniqueFd>* m_callDescriptors = nullptr;
    std::vector<UniqueFd>* m_replyDescriptors = nullptr;
    std::set<EventObject*> m_objects;

    // Opens the driver keeps: owned here until their answer has gone to the kernel.
    std::mutex m_opensLock;
    std::list<std::unique_ptr<FanotifyOpen>> m_heldOpens;
    bool m_someFinished = false;
};

} // namespace vz::platform

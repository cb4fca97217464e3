#pragma once

#include "driver/driver_state.h"
#include "driver/filter_extension.h"
#include "driver/kernel_port.h"
#include "driver/tick_source.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vz::driver {

// The hold worker lets an unanswered open through on the 1001st counted tick.
inline constexpr int kHoldTimeoutTicks = 1000;
inline constexpr int kHoldWorkerPriority = 16;

// The open handling of the volume filter devices: which opens are asked about, the
// request to the service, the hold queue and the hold worker that applies the verdict.
class OpenInterception {
public:
    OpenInterception(KernelPort& port, TickSource& ticks, DriverState& state);
    ~OpenInterception();
    OpenInterception(const OpenInterception&) = delete;
    OpenInterception& operator=(const OpenInterception&) = delete;

    // Every open arriving at a volume filter device.
    NtStatus handleOpen(FilterExtension& volume, Request& request);

    // Accepts a full name for a request and says what it is to be asked about. The
    // opening process is asked for only then: most opens are turned away before. A
    // name of no watched kind is still examined when the file starts like a program
    // (the loader maps programs and libraries of any name); only such names read it.
    // Whether the open is examined. `forItsKind` tells a file that passes for what it
    // is (its name's kind and its content), whatever the options and the state.
    bool nameTest(std::string_view name, Request& request, Examination& examination, bool& forItsKind);

    // The service's hold naming a request: its open is set aside to wait for its
    // answer without a time-out, and the next waiting open is asked about.
    // STATUS_NOT_FOUND for a request that is over.
    NtStatus setAside(std::uint32_t requestId);
    // An answer naming a request. The current one takes it as an answer always has
    // (false is returned: the caller goes on as for an answer without id); one set
    // aside is finished here. STATUS_NOT_FOUND for a request that is over.
    NtStatus answerSetAside(std::int32_t verdict, std::uint32_t requestId, bool& current);
    // Runs `action` while the request is the current one, so that it cannot end
    // meanwhile; false (nothing run) when it is not.
    bool whileCurrent(std::uint32_t requestId, const std::function<void()>& action);

    // The hold worker runs from driver start, so no held open waits for a start that
    // never comes.
    NtStatus startHoldWorker();
    // Stops the worker and lets every held open through with the file system's result.
    void stop();
    // The service has let go of the control device (also by dying): nobody will answer
    // what is held. Every held, waiting and set-aside open is let through at once, and
    // nothing new is held until a client switches the guard on again.
    void clientGone();
    // The client went away while it guarded (killed, crashed) and is started again:
    // what is held keeps waiting for the next one (each open at most its time-out),
    // except opens set aside for an alert, which are refused, since they were found
    // infected and the choice cannot come any more. A hold on the current request is
    // lifted so that its time-out runs.
    void clientAway();
    // Files the kernel was told are clean are reported again: what made them clean
    // (the definitions, the service's options, the guard on) may have changed. A
    // verdict on a request issued before is not remembered any more.
    void forgetExaminedClean();

    // True while an issued request has not been finished by the hold worker.
    bool requestInProgress() const;
    // Opens let through because they waited their turn longer than the time-out.
    std::uint64_t waitedOut() const { return m_waitedOut.load(); }

private:
    struct Handshake;

    NtStatus passDown(FilterExtension& volume, Request& request);
    // Under the examine lock: the state says "waiting" for a new request.
    std::uint32_t beginRequest(const Examination& examination, FileObject* file);
    NtStatus issueRequest(FilterExtension& volume, Request& request);
    NtStatus waitTurn(FilterExtension& volume, Request& request, const Examination& examination);
    NtStatus completionStep(Request& request, const IoStatusBlock& lowerResult, Device* lower, const std::shared_ptr<Handshake>& handshake);
    void cancelRoutine(Request& request);
    void holdWorker();
    // Ends the request out with its verdict (none: let through) and finishes what is
    // held. `onlyRequest` (not 0) ends only that request, should it still be the one out.
    void finishHeldOpens(std::uint32_t onlyRequest = 0);
    // Asks about the oldest waiting open when no request is out.
    void issueNext();
    // Waiting opens that have waited as long as an unanswered request may are let
    // through: the kernel has no time-out of its own.
    void expireWaiting();
    // Applies a verdict to an open taken out of a queue (unless its cancel routine has it).
    void decide(const HoldQueue::Taken& held, std::int32_t verdict);
    void refuse(const HeldOpen& open);
    void letThrough(const HeldOpen& open);

    KernelPort& m_port;
    TickSource& m_ticks;
    DriverState& m_state;
    std::mutex m_examineLock;
    std::mutex m_workerStartLock;
    std::unique_ptr<SystemThread> m_worker;
    std::uint32_t m_lastRequestId = 0; // under the examine lock
    // The current request's stamp at its examination and the count of forgets then
    // (under the examine lock): a clean verdict is remembered only for the file as
    // examined, and only if nothing was forgotten since the request was issued.
    std::optional<ContentStamp> m_requestStamp;
    std::uint64_t m_requestForgets = 0;
    // Remembering and forgetting take turns, so no note outlives the forget after it.
    std::mutex m_cleanNotesLock;
    std::atomic<std::uint64_t> m_forgets { 0 };
    // Counted ticks of the hold worker since start: the clock of waiting opens.
    std::atomic<std::uint64_t> m_ticksCounted { 0 };
    std::atomic<std::uint64_t> m_waitedOut { 0 };
};

} // namespace vz::driver

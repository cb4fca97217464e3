#include "driver/open_interception.h"

namespace vz::driver {

NtStatus OpenInterception::startHoldWorker()
{
    std::lock_guard lock(m_workerStartLock);
    if (m_worker)
        return STATUS_SUCCESS;
    return m_port.startSystemThread([this] { holdWorker(); }, m_worker);
}

void OpenInterception::stop()
{
    m_state.stopping.store(true);
    m_ticks.stop();
    {
        std::lock_guard lock(m_workerStartLock);
        m_worker.reset();
    }
    // Nobody will answer any more: every held open gets the file system's result.
    for (HoldQueue* queue : { &m_state.holdQueue, &m_state.waiting, &m_state.setAside }) {
        for (const HoldQueue::Taken& taken : queue->takeAll()) {
            if (!taken.leftToCancelRoutine)
                letThrough(taken.open);
        }
    }
}

void OpenInterception::clientGone()
{
    std::vector<HoldQueue::Taken> released;
    {
        // Under the examine lock: no request is issued, set aside or answered meanwhile.
        std::lock_guard examining(m_examineLock);
        m_state.clientAway.store(false);
        m_state.readyFlag.store(0);
        m_state.holdFlag.store(0);
        m_state.verdict.store(kVerdictNone);
        m_state.createOptionsWord.store(0);
        m_state.currentRequest.store(0);
        m_state.requestOutstanding.store(false);
        m_state.slots.releaseFile();
        m_state.slots.clearRequestName();
        // The closed client's events are let go; the next one hands over its own.
        m_state.events.registerEvents(std::nullopt, std::nullopt);
        for (HoldQueue* queue : { &m_state.holdQueue, &m_state.waiting, &m_state.setAside }) {
            for (HoldQueue::Taken& taken : queue->takeAll())
                released.push_back(std::move(taken));
        }
    }
    // Nobody watches files while no client is connected: a note must not outlive it.
    forgetExaminedClean();
    for (const HoldQueue::Taken& taken : released) {
        if (!taken.leftToCancelRoutine)
            letThrough(taken.open);
    }
    // An open whose request was being issued reaches the hold queue only now, and one
    // that had just passed the ready test the waiting line: the worker lets them go.
    m_ticks.wake();
}

void OpenInterception::clientAway()
{
    std::vector<HoldQueue::Taken> found;
    {
        std::lock_guard examining(m_examineLock);
        m_state.clientAway.store(true);
        m_state.holdFlag.store(0);
        found = m_state.setAside.takeAll();
    }
    for (const HoldQueue::Taken& taken : found)
        decide(taken, kVerdictRefuse);
    m_ticks.wake();
}

void OpenInterception::forgetExaminedClean()
{
    std::lock_guard notes(m_cleanNotesLock);
    m_forgets.fetch_add(1);
    // The driver's own note of the last file examined goes for the same reason.
    m_state.slots.clearLastExamined();
    m_port.forgetExaminedClean();
}

void OpenInterception::holdWorker()
{
    m_port.setCurrentThreadPriority(kHoldWorkerPriority);
    // The ticks of the request they were counted for: a request also ends by being set
    // aside or by a client's close, away from this thread, and the next one issued then
    // has its whole time-out.
    int ticks = 0;
    std::uint32_t counted = 0;
    for (TickWait wait = m_ticks.waitTick(); wait != TickWait::Stopped; wait = m_ticks.waitTick()) {
        if (wait != TickWait::Woken) {
            m_ticksCounted.fetch_add(1);
            expireWaiting();
        }
        if (!requestInProgress()) {
            ticks = 0;
            issueNext();
            continue;
        }
        // Held for a request that the control device's close ended: nobody answers it.
        if (!m_state.requestOutstanding.load()) {
            ticks = 0;
            finishHeldOpens();
            continue;
        }
        // Ticks while the service holds the open do not count.
        if (m_state.holdFlag.load() == 1)
            continue;
        // Woken by an answer: no time has been counted, only a verdict is acted on.
        if (wait == TickWait::Woken) {
            if (m_state.verdict.load() != kVerdictNone) {
                ticks = 0;
                finishHeldOpens();
                issueNext();
            }
            continue;
        }
        const std::uint32_t current = m_state.currentRequest.load();
        if (current != counted) {
            counted = current;
            ticks = 0;
        }
        if (++ticks <= kHoldTimeoutTicks && m_state.verdict.load() == kVerdictNone)
            continue;
        ticks = 0;
        finishHeldOpens(current);
        issueNext();
    }
}

void OpenInterception::finishHeldOpens(std::uint32_t onlyRequest)
{
    std::vector<HoldQueue::Taken> taken;
    std::int32_t verdict = kVerdictNone;
    std::uint32_t ended = 0;
    std::optional<ContentStamp> stamp;
    std::uint64_t forgets = 0;
    {
        // The request ends under the examine lock: an answer naming it that comes
        // later finds it over, and never lands on the next one.
        std::lock_guard examining(m_examineLock);
        // Ended meanwhile, and the next one issued: its time has only begun.
        if (onlyRequest != 0 && m_state.requestOutstanding.load() && m_state.currentRequest.load() != onlyRequest)
            return;
        taken = m_state.holdQueue.takeAll();
        // Ended by the control device's close meanwhile: no verdict, and the guard
        // stays off until a client switches it on.
        if (m_state.requestOutstanding.load()) {
            verdict = m_state.verdict.load();
            ended = m_state.currentRequest.load();
            stamp = m_requestStamp;
            forgets = m_requestForgets;
            // The request is over, also when its open was cancelled before the verdict came.
            m_state.slots.releaseFile();
            m_state.currentRequest.store(0);
            m_state.requestOutstanding.store(false);
            m_state.verdict.store(kVerdictNone);
            m_state.readyFlag.store(1);
        }
    }
    // Only the first open taken out gets the service's verdict; any other open held at
    // that moment is let through.
    bool first = true;
    for (const HoldQueue::Taken& held : taken) {
        // Tested and found clean (never an open let through for another reason), and
        // only root can change it: the kernel may spare the file's next opens the
        // question until it is written. A file another user could write may be changed
        // with no write the kernel reports (a shared mapping, asynchronous I/O), so its
        // verdict is never remembered. Told before the open is finished, while its
        // file object is still valid.
        if (first && verdict == kVerdictAllow && ended != 0 && held.open.requestId == ended && stamp && !held.leftToCancelRoutine
            && held.open.file != nullptr && isSuccess(held.open.fileSystemResult.Status) && held.open.file->keptByRoot()) {
            std::lock_guard notes(m_cleanNotesLock);
            if (m_forgets.load() == forgets)
                m_port.rememberExaminedClean(*held.open.file, *stamp);
        }
        decide(held, first ? verdict : kVerdictNone);
        first = false;
    }
}

void OpenInterception::decide(const HoldQueue::Taken& held, std::int32_t verdict)
{
    if (held.leftToCancelRoutine)
        return;
    // A failed open has nothing to undo: it gets the file system's failure.
    if (isSuccess(held.open.fileSystemResult.Status) && (verdict == kVerdictRefuse || verdict == kVerdictRefuseAndWait))
        refuse(held.open);
    else
        letThrough(held.open);
}

void OpenInterception::refuse(const HeldOpen& open)
{
    m_port.cancelFileOpen(*open.lowerDevice, *open.file);
    open.request->complete(STATUS_ACCESS_DENIED, 0);
    // The next open of the same file is tested again and then refused at once.
    m_state.slots.clearLastExamined();
}

void OpenInterception::letThrough(const HeldOpen& open)
{
    open.request->complete(open.fileSystemResult.Status, open.fileSystemResult.Information);
}

void OpenInterception::issueNext()
{
    std::unique_lock examining(m_examineLock);
    while (!m_state.requestOutstanding.load()) {
        std::optional<HoldQueue::Taken> next = m_state.waiting.takeFirst();
        if (!next)
            return;
        if (next->leftToCancelRoutine)
            continue;
        HeldOpen open = next->open;
        const Examination& examination = open.examination;
        // Switched off meanwhile, a failed open, or nobody to ask: nothing to decide.
        if (m_state.readyFlag.load() == 0 || !isSuccess(open.fileSystemResult.Status) || !m_state.events.hasRequestEvent()) {
            letThrough(open);
            continue;
        }
        // What the request before it decided about the same file holds for it too.
        if (m_state.slots.isLastRefused(examination.name, examination.stamp, [&examination] { return examination.key; })) {
            refuse(open);
            continue;
        }
        if ((open.file == nullptr || open.file->keptByRoot()) && m_state.slots.isLastExamined(examination.name, examination.stamp)) {
            letThrough(open);
            continue;
        }
        open.requestId = beginRequest(examination, open.file);
        const bool held = m_state.holdQueue.append(open, [this, request = open.request] {
            request->setCancelRoutine([this](Request& cancelled) { cancelRoutine(cancelled); });
        });
        if (!held) {
            // Cannot happen with one request out at a time; the open must not stay unfinished.
            letThrough(open);
        }
        examining.unlock();
        m_state.events.signalRequestEvent();
        return;
    }
}

void OpenInterception::expireWaiting()
{
    const std::uint64_t now = m_ticksCounted.load();
    if (now <= static_cast<std::uint64_t>(kHoldTimeoutTicks))
        return;
    for (const HoldQueue::Taken& taken : m_state.waiting.takeWaitingSince(now - kHoldTimeoutTicks - 1)) {
        if (taken.leftToCancelRoutine)
            continue;
        m_waitedOut.fetch_add(1);
        letThrough(taken.open);
    }
}

NtStatus OpenInterception::setAside(std::uint32_t requestId)
{
    {
        std::lock_guard examining(m_examineLock);
        if (requestId == 0 || m_state.currentRequest.load() != requestId || !m_state.requestOutstanding.load())
            return m_state.setAside.holdsRequest(requestId) && requestId != 0 ? STATUS_SUCCESS : STATUS_NOT_FOUND;
        const Examination examination { m_state.slots.requestName(), m_state.slots.processTag(), 0, 0, m_state.slots.requestStamp(), m_state.slots.requestKey() };
        for (HoldQueue::Taken& taken : m_state.holdQueue.takeAll()) {
            if (taken.leftToCancelRoutine)
                continue;
            HeldOpen open = taken.open;
            open.requestId = requestId;
            open.examination = examination;
            const bool kept = m_state.setAside.append(open, [this, request = open.request] {
                request->setCancelRoutine([this](Request& cancelled) { cancelRoutine(cancelled); });
            });
            if (!kept) {
                // More opens waiting for an alert than the queue holds: refused rather
                // than let through, as nobody has said yes.
                refuse(open);
            }
        }
        // The file is not "just examined and let through": its next open is asked about.
        m_state.slots.clearLastExamined();
        m_state.slots.clearRequestName();
        m_state.createOptionsWord.store(0);
        m_state.currentRequest.store(0);
        m_state.holdFlag.store(0);
        m_state.verdict.store(kVerdictNone);
        m_state.requestOutstanding.store(false);
        m_state.readyFlag.store(1);
    }
    issueNext();
    return STATUS_SUCCESS;
}

bool OpenInterception::whileCurrent(std::uint32_t requestId, const std::function<void()>& action)
{
    std::lock_guard examining(m_examineLock);
    if (requestId == 0 || m_state.currentRequest.load() != requestId || !m_state.requestOutstanding.load())
        return false;
    action();
    return true;
}

NtStatus OpenInterception::answerSetAside(std::int32_t verdict, std::uint32_t requestId, bool& current)
{
    current = false;
    std::vector<HoldQueue::Taken> taken;
    {
        std::lock_guard examining(m_examineLock);
        if (requestId != 0 && m_state.currentRequest.load() == requestId && m_state.requestOutstanding.load()) {
            current = true;
            return STATUS_SUCCESS;
        }
        if (requestId == 0 || !m_state.setAside.holdsRequest(requestId))
            return STATUS_NOT_FOUND;
        // No answer yet: it stays set aside.
        if (verdict == kVerdictNone)
            return STATUS_SUCCESS;
        taken = m_state.setAside.takeRequest(requestId);
        if (verdict == kVerdictRefuse || verdict == kVerdictRefuseAndWait) {
            if (!taken.empty())
                m_state.slots.refuseName(taken.front().open.examination.name, taken.front().open.examination.stamp, taken.front().open.examination.key);
        }
    }
    for (const HoldQueue::Taken& held : taken)
        decide(held, verdict);
    return STATUS_SUCCESS;
}

} // namespace vz::driver

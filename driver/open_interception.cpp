#include "driver/open_interception.h"

#include "driver/long_names.h"
#include "driver/name_builder.h"
#include "driver/process_tag.h"

#include <array>
#include <condition_variable>
#include <cstring>

namespace vz::driver {

namespace {

constexpr std::array<std::string_view, 7> kWatchedExtensions = { ".txt", ".exe", ".com", ".bat", ".rar", ".zip", ".dll" };

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowerAscii(text[i]) != lower[i])
            return false;
    }
    return true;
}

bool endsWithWatchedExtension(std::string_view name)
{
    std::string_view tail = name.substr(name.size() - 4);
    for (std::string_view extension : kWatchedExtensions) {
        if (sameIgnoringCase(tail, extension))
            return true;
    }
    return false;
}

// Shared libraries ("libz.so", "libc.so.6") stand where ".dll" files stand elsewhere;
// they carry their mark in the middle of the name as often as at its end.
bool isSharedLibraryName(std::string_view name)
{
    const std::size_t separator = name.find_last_of('\\');
    std::string_view file = separator == std::string_view::npos ? name : name.substr(separator + 1);
    for (std::size_t at = file.find('.'); at != std::string_view::npos; at = file.find('.', at + 1)) {
        if (at == 0)
            continue;
        std::string_view rest = file.substr(at);
        if (sameIgnoringCase(rest, ".so") || (rest.size() > 4 && sameIgnoringCase(rest.substr(0, 4), ".so.")))
            return true;
    }
    return false;
}

} // namespace

// The one-shot signal from the completion step of an issued open to the thread that
// issued it.
struct OpenInterception::Handshake {
    std::mutex lock;
    std::condition_variable signalled;
    bool done = false;

    void signal()
    {
        std::lock_guard guard(lock);
        done = true;
        signalled.notify_all();
    }
    void wait()
    {
        std::unique_lock guard(lock);
        signalled.wait(guard, [this] { return done; });
    }
};

OpenInterception::OpenInterception(KernelPort& port, TickSource& ticks, DriverState& state)
    : m_port(port)
    , m_ticks(ticks)
    , m_state(state)
{
}

OpenInterception::~OpenInterception()
{
    stop();
}

NtStatus OpenInterception::passDown(FilterExtension& volume, Request& request)
{
    return request.passDown(*volume.LowerDevice);
}

NtStatus OpenInterception::handleOpen(FilterExtension& volume, Request& request)
{
    FileObject* file = request.fileObject();
    // The guard is on while it is ready or while a request is out: then further opens
    // wait their turn instead of passing unexamined.
    auto guardOn = [this] { return m_state.readyFlag.load() == 1 || m_state.requestOutstanding.load(); };
    if (volume.Active.load() == 0 || !guardOn() || file == nullptr)
        return passDown(volume, request);

    // A name buffer from the pool; without one the name stays empty and the open is
    // not examined.
    NameBuffer buffer(m_state.namePool);
    std::string_view name;
    if (buffer.valid()) {
        std::string built;
        if (guardOn() && volume.Active.load() == 1)
            built = buildFullName(volume, *file);
        std::memcpy(buffer.data(), built.c_str(), built.size() + 1);
        name = std::string_view(buffer.data(), built.size());
    }

    const std::uint32_t options = request.createOptions();
    Examination examination;
    // From the ready test to the claim of the request slots one open at a time: two
    // opens passing the ready test together would both be issued, with the service's
    // verdict on one of them applied to the other.
    std::unique_lock examining(m_examineLock);
    // The file refused last is refused again under whatever name it has now: renamed
    // to a name that is not examined while its open was asked about, it would pass.
    if (guardOn() && (options & FILE_NON_DIRECTORY_FILE) != 0
        && m_state.slots.isLastRefusedFile(file->contentStamp(), [file] { return file->fileKey(); })) {
        m_state.slots.clearLastExamined();
        examining.unlock();
        request.complete(STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }
    bool forItsKind = false;
    const bool examined = (options & FILE_OPEN_BY_FILE_ID) == 0
        && guardOn()
        && (options & FILE_NON_DIRECTORY_FILE) != 0
        && nameTest(name, request, examination, forItsKind);
    if (!examined) {
        // The file being asked about now, opened again under a name that is not examined
        // (renamed while its open waits): it waits for that verdict rather than passing
        // for its new name's kind.
        if (forItsKind && m_state.requestOutstanding.load() && m_state.slots.isRequestFile(file->contentStamp(), [file] { return file->fileKey(); })) {
            const ProcessObject process = request.requestingProcess();
            examination.name = std::string(name);
            examination.processTag = processTag(process, m_state.imageNameOffset);
            examination.openerPid = process.id;
            examination.options = options;
            examination.stamp = file->contentStamp();
            examination.key = file->fileKey();
            examining.unlock();
            return waitTurn(volume, request, examination);
        }
        examining.unlock();
        buffer.release();
        // Until its content or its names change, it would pass so at every open: the
        // kernel may remember that only while no one but root can change either.
        if (forItsKind && file->nameKeptByRoot())
            m_port.rememberUnwatched(*file);
        return passDown(volume, request);
    }
    examination.options = options;

    if (m_state.slots.isLastRefused(name, examination.stamp, [&examination] { return examination.key; })) {
        m_state.slots.clearLastExamined();
        examining.unlock();
        request.complete(STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }

    // While the client is away, a file no one but root can change holds only what
    // root put there: it passes, so that the machine's programs, and the service's
    // own start, do not wait for the service to come back.
    if (m_state.clientAway.load() && file->keptByRoot()) {
        m_state.slots.clearLastExamined();
        examining.unlock();
        return passDown(volume, request);
    }

    // Nobody would hear about the request (the service has let go of its event, or
    // never handed one over): the open passes, and is examined again once it has.
    if (!m_state.events.hasRequestEvent()) {
        m_state.slots.clearLastExamined();
        examining.unlock();
        return passDown(volume, request);
    }

    if (m_state.requestOutstanding.load() || m_state.readyFlag.load() == 0) {
        examining.unlock();
        return waitTurn(volume, request, examination);
    }
    beginRequest(examination, file);
    examining.unlock();
    return issueRequest(volume, request);
}

bool OpenInterception::nameTest(std::string_view name, Request& request, Examination& examination, bool& forItsKind)
{
    // The stamp costs a call into the file system: read only for a name that needs it.
    FileObject* file = request.fileObject();
    auto stampNow = [file] { return file != nullptr ? file->contentStamp() : std::nullopt; };
    // The file just examined and let through is not asked about again, while only
    // root could have changed it since; while its request is still out the open waits
    // instead, and is looked at again in its turn.
    if (!m_state.requestOutstanding.load() && m_state.slots.isLastExamined(name) && (file == nullptr || file->keptByRoot())
        && m_state.slots.isLastExamined(name, stampNow()))
        return false;
    if (name.size() < 4 || name.back() == '\\' || name.back() == ':')
        return false;
    if (!endsWithWatchedExtension(name) && !isSharedLibraryName(name) && !request.opensForExecution() && !isUnknownName(name)
        && (file == nullptr || !file->startsLikeProgram())) {
        // Named anew after its open (renamed from x.exe to x.dat while the open was on
        // its way), the open may have named a kind that is examined: it is. Only root
        // renames a file whose name is root's.
        if (file == nullptr || file->nameKeptByRoot() || !file->renamedLately()) {
            forItsKind = file != nullptr;
            return false;
        }
    }
    if (!m_state.patterns.examine(name))
        return false;
    const ProcessObject process = request.requestingProcess();
    examination.name = std::string(name);
    examination.processTag = processTag(process, m_state.imageNameOffset);
    examination.openerPid = process.id;
    examination.stamp = stampNow();
    if (file != nullptr)
        examination.key = file->fileKey();
    return true;
}

std::uint32_t OpenInterception::beginRequest(const Examination& examination, FileObject* file)
{
    m_state.slots.fill(examination.name, examination.processTag, examination.stamp, examination.key);
    if (++m_lastRequestId == 0)
        m_lastRequestId = 1;
    m_state.slots.setCurrent(m_lastRequestId, examination.openerPid, file != nullptr ? m_port.referenceFile(*file) : nullptr);
    m_requestStamp = examination.stamp;
    m_requestForgets = m_forgets.load();
    m_state.createOptionsWord.store(examination.options);
    m_state.holdFlag.store(0);
    m_state.verdict.store(kVerdictNone);
    m_state.currentRequest.store(m_lastRequestId);
    m_state.requestOutstanding.store(true);
    m_state.readyFlag.store(0);
    return m_lastRequestId;
}

// The request slots are filled and the state says "waiting"; the open goes to the
// file system and, once it is held, the service is told.
NtStatus OpenInterception::issueRequest(FilterExtension& volume, Request& request)
{
    auto handshake = std::make_shared<Handshake>();
    Device* lower = volume.LowerDevice;
    request.passDown(*lower, [this, lower, handshake](Request& held, const IoStatusBlock& lowerResult) {
        return completionStep(held, lowerResult, lower, handshake);
    });
    handshake->wait();
    m_state.events.signalRequestEvent();
    return STATUS_PENDING;
}

// Another request is out: the open is held in the waiting line until its turn comes
// (the hold worker asks about it then) or it has waited as long as an unanswered
// request may.
NtStatus OpenInterception::waitTurn(FilterExtension& volume, Request& request, const Examination& examination)
{
    Device* lower = volume.LowerDevice;
    const std::uint64_t since = m_ticksCounted.load();
    request.passDown(*lower, [this, lower, examination, since](Request& held, const IoStatusBlock& lowerResult) {
        HeldOpen open { &held, lower, held.fileObject(), lowerResult, examination, 0, since };
        const bool waiting = m_state.waiting.append(open, [this, &held] {
            held.setCancelRoutine([this](Request& cancelled) { cancelRoutine(cancelled); });
            held.markPending();
        });
        // A full line cannot keep the open: it is let through with the file system's
        // result rather than left unfinished.
        return waiting ? STATUS_MORE_PROCESSING_REQUIRED : lowerResult.Status;
    });
    // The request out may have ended meanwhile with nobody left to call the next.
    m_ticks.wake();
    return STATUS_PENDING;
}

NtStatus OpenInterception::completionStep(Request& request, const IoStatusBlock& lowerResult, Device* lower, const std::shared_ptr<Handshake>& handshake)
{
    HeldOpen open;
    open.request = &request;
    open.lowerDevice = lower;
    open.file = request.fileObject();
    open.fileSystemResult = lowerResult;
    open.requestId = m_state.currentRequest.load();
    const bool held = m_state.holdQueue.append(open, [this, &request] {
        request.setCancelRoutine([this](Request& cancelled) { cancelRoutine(cancelled); });
        request.markPending();
    });
    handshake->signal();
    // A full queue cannot keep the open: it is let through with the file system's
    // result rather than left unfinished.
    return held ? STATUS_MORE_PROCESSING_REQUIRED : lowerResult.Status;
}

void OpenInterception::cancelRoutine(Request& request)
{
    std::optional<HeldOpen> open = m_state.holdQueue.removeForCancel(request);
    if (!open)
        open = m_state.waiting.removeForCancel(request);
    if (!open)
        open = m_state.setAside.removeForCancel(request);
    // The file system has performed the open; it is closed again rather than leaked.
    if (open && isSuccess(open->fileSystemResult.Status) && open->lowerDevice != nullptr && open->file != nullptr)
        m_port.cancelFileOpen(*open->lowerDevice, *open->file);
    request.complete(STATUS_CANCELLED, 0);
}

bool OpenInterception::requestInProgress() const
{
    return m_state.requestOutstanding.load() || m_state.holdQueue.count() != 0;
}

} // namespace vz::driver

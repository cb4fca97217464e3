// The engine library SAVAPI.DLL: the eight entry points over the engine module, loaded
// into this process or shared by the machine's engine server.
#include "outside/savapi/savapi.h"

#include "outside/savapi/ave_module.h"
#include "outside/savapi/engine_handle.h"
#include "outside/savapi/engine_loader.h"
#include "outside/savapi/module_file.h"
#include "outside/savapi/process_image.h"
#include "outside/savapi/regular_file.h"
#include "outside/savapi/remote_engine.h"
#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::savapi {

namespace {

// init refuses any caller that passes another interface number, answering
// SAVAPI_INIT_BAD_ARGUMENTS.
constexpr std::uint32_t InterfaceNumber = 169;

// Engine handles are small numbers, as the programs keep them in 32-bit words. A call
// holds its own reference, so SAVAPI_Done on another thread never pulls the engine
// from under a test in progress: the last one out shuts it down.
class Handles {
public:
    // Increments past zero and past numbers still in use, so after passing 0xFFFFFFFF the count
    // restarts at 1. Zero is never handed out, and a live handle is never given twice.
    std::uint32_t add(std::shared_ptr<const EngineHandle> instance)
    {
        std::lock_guard lock(m_mutex);
        do
            ++m_next;
        while (m_next == 0 || m_instances.count(m_next));
        m_instances.emplace(m_next, std::move(instance));
        return m_next;
    }
    // Returns a shared copy, so the caller keeps the engine alive even if SAVAPI_Done takes it
    // meanwhile. An unknown handle gives null.
    std::shared_ptr<const EngineHandle> find(std::uint32_t handle) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_instances.find(handle);
        return it == m_instances.end() ? nullptr : it->second;
    }
    // Removes the entry and hands over its reference. A second take of the same handle finds
    // nothing and gives null, which SAVAPI_Done reports as 1.
    std::shared_ptr<const EngineHandle> take(std::uint32_t handle)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_instances.find(handle);
        if (it == m_instances.end())
            return nullptr;
        auto instance = std::move(it->second);
        m_instances.erase(it);
        return instance;
    }

private:
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 0;
    std::map<std::uint32_t, std::shared_ptr<const EngineHandle>> m_instances;
};

Handles& handles()
{
    static Handles* table = new Handles; // never destroyed: calls may come late in exit
    return *table;
}

// Zeroes the output fields of a test record before the test, leaving its input fields (path or
// process, options) as they were.
template<typename Record>
void clearResults(Record& record)
{
    record.resultFlags = 0;
    record.hasVirusName = 0;
    std::memset(record.virusName, 0, sizeof record.virusName);
    record.repairable = 0;
    record.errorCode = 0;
    record.errorDetail = 0;
    record.warningCode = 0;
}

// Copies a result into the record and returns its flags, which the entry points return unchanged.
// The name is cut to at most one byte less than its field, so it always ends in a NUL: were the
// field 64 bytes, a name of 70 characters would keep its first 63. hasVirusName is set only for a
// non-empty name.
template<typename Record>
int fill(Record& record, const AveResult& result)
{
    record.resultFlags = result.flags;
    record.repairable = result.repairable;
    record.errorCode = result.errorCode;
    record.errorDetail = result.errorDetail;
    record.warningCode = result.warningCode;
    const std::size_t length = ::strnlen(result.virusName, sizeof record.virusName - 1);
    std::memset(record.virusName, 0, sizeof record.virusName);
    std::memcpy(record.virusName, result.virusName, length);
    record.hasVirusName = length ? 1 : 0;
    return record.resultFlags;
}

// The detail, usually an errno such as ENAMETOOLONG, is narrowed to 16 bits.
AveResult error(std::uint16_t errorCode, int detail)
{
    AveResult r {};
    r.flags = code::FlagError;
    r.errorCode = errorCode;
    r.errorDetail = static_cast<std::uint16_t>(detail);
    return r;
}

AveResult warning(std::uint32_t warningCode)
{
    AveResult r {};
    r.flags = code::FlagWarning;
    r.warningCode = warningCode;
    return r;
}

// True only when the fixed-size path field holds a NUL within its bounds and is not empty, so open
// never reads past the field.
bool pathFits(const SAVAPI_FILE_TEST& record)
{
    return ::memchr(record.filePath, '\0', sizeof record.filePath) != nullptr && record.filePath[0] != '\0';
}

// Opens the record's file for a test or a repair; answers a result when it cannot.
bool openForTest(const SAVAPI_FILE_TEST& record, int flags, platform::UniqueFd& file, AveResult& failure)
{
    if (!pathFits(record)) {
        failure = error(code::NotOpened, ENAMETOOLONG);
        return false;
    }
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before untestable rejects
    // it. O_NOCTTY keeps a terminal from becoming the controlling one. O_CLOEXEC keeps the
    // descriptor out of children that other threads start.
    file.reset(::open(record.filePath, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        const int why = errno;
        // A file this user may not read is a warning of its own, not a broken file.
        failure = (why == EACCES || why == EPERM) && !(flags & O_RDWR) ? warning(code::WarningAccessDenied) : error(code::NotOpened, why);
        return false;
    }
    // Devices and pipes never end or block: only regular files are tested.
    if (const std::optional<Untestable> why = untestable(file.get())) {
        failure = error(why->errorCode, why->detail);
        return false;
    }
    // A one-byte read at offset 0 reports an unreadable file as ReadError with its errno before
    // the engine sees it. An empty file reads 0 bytes, not an error, and passes.
    char probe;
    if (::pread(file.get(), &probe, 1, 0) < 0) {
        failure = error(code::ReadError, errno);
        return false;
    }
    return true;
}

AveResult testFile(const EngineHandle& engine, const SAVAPI_FILE_TEST& record)
{
    platform::UniqueFd file;
    AveResult result {};
    if (!openForTest(record, O_RDONLY, file, result))
        return result;
    return engine.scanDescriptor(file.get(), record.filePath, record.options);
}

// A repair is tried only when bit 0 of the options allows it and the record still carries a named
// virus detection, as SAVAPI_TestFile leaves it; otherwise the result is NotRepairable. The file
// is opened read-write.
AveResult repairFile(const EngineHandle& engine, const SAVAPI_FILE_TEST& record)
{
    constexpr std::uint16_t RepairAllowed = 0x1;
    if (!(record.options & RepairAllowed) || !(record.resultFlags & code::FlagVirus) || !record.hasVirusName)
        return error(code::NotRepairable, 0);
    // Bounded by the field size, so even an unterminated name field gives a bounded string.
    const std::string name(record.virusName, ::strnlen(record.virusName, sizeof record.virusName));
    platform::UniqueFd file;
    AveResult result {};
    if (!openForTest(record, O_RDWR, file, result))
        return result;
    return engine.repairDescriptor(file.get(), name.c_str());
}

AveResult testMemory(const EngineHandle& engine, const SAVAPI_MEM_TEST& record)
{
    // The 64-bit address is used when it is non-zero; otherwise the 32-bit one is used.
    const std::uint64_t base = record.baseAddress64 ? record.baseAddress64 : record.baseAddress;
    const ProcessImage image = readProcessImage(record.processId, base, record.imageSize);
    switch (image.status) {
    case ProcessImage::Status::AccessDenied:
        return warning(code::WarningAccessDenied);
    case ProcessImage::Status::NotFound:
        return error(code::NotOpened, image.error);
    case ProcessImage::Status::ReadError:
        return error(code::ReadError, image.error);
    case ProcessImage::Status::Ok:
        break;
    }
    // The engine sees process 1234 as "pid:1234".
    const std::string name = "pid:" + std::to_string(record.processId);
    return engine.scanMemory(image.bytes.data(), image.bytes.size(), name.c_str(), record.options);
}

// The third engine version number is split into two digits: a build of 27 gives engineBuildHigh 2
// and engineBuildLow 7.
void fillInfo(SAVAPI_ENGINE_INFO& info, const AveDefinitionsInfo& definitions, const std::uint8_t (&moduleVersion)[4])
{
    std::memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    info.engineMajor = definitions.engineVersion[0];
    info.engineMinor = definitions.engineVersion[1];
    info.engineBuildHigh = static_cast<std::uint8_t>(definitions.engineVersion[2] / 10);
    info.engineBuildLow = static_cast<std::uint8_t>(definitions.engineVersion[2] % 10);
    info.definitionsYear = definitions.year;
    info.definitionsMonth = definitions.month;
    info.definitionsDay = definitions.day;
    std::memcpy(info.definitionsVersion, definitions.version, sizeof info.definitionsVersion);
    std::memcpy(info.moduleVersion, moduleVersion, sizeof info.moduleVersion);
    info.knownViruses = definitions.signatures;
}

// First checks the arguments and the settings. Unless a private engine is forced or the module is
// incomplete, it then tries the shared server matching the definitions' identity. Otherwise it
// loads an engine into this process and returns the loader's status on failure.
int init(const char* modulePath, const char* definitionsPath, const char* settingsPath, const std::uint8_t* initRecord,
    std::uint32_t interfaceNumber, std::uint32_t* handle, SAVAPI_ENGINE_INFO* info)
{
    // The init record must start with the byte 1.
    if (!modulePath || !definitionsPath || !handle || !info || !initRecord || initRecord[0] != 1 || interfaceNumber != InterfaceNumber)
        return SAVAPI_INIT_BAD_ARGUMENTS;
    EngineSettings settings;
    if (!readSettings(settingsPath, settings))
        return SAVAPI_INIT_SETTINGS_INVALID;

    if (!privateEngineForced() && isCompleteModule(modulePath)) {
        protocol::EngineIdentity wanted;
        protocol::EngineIdentity served;
        if (readIdentity(definitionsPath, settings, wanted)) {
            if (auto remote = RemoteEngine::connect(sharedEngineSocket(), modulePath, definitionsPath, settings, wanted, served)) {
                // The reported information is the server's, taken from the identity it served.
                AveDefinitionsInfo definitions {};
                definitions.year = served.year;
                definitions.month = served.month;
                definitions.day = served.day;
                std::memcpy(definitions.version, served.version, sizeof definitions.version);
                definitions.signatures = served.loadedSignatures;
                std::memcpy(definitions.engineVersion, served.engineVersion, sizeof definitions.engineVersion);
                fillInfo(*info, definitions, served.moduleVersion);
                *handle = handles().add(std::shared_ptr<const EngineHandle>(std::move(remote)));
                return 0;
            }
        }
    }

    // No shared engine with these definitions: one of this process's own.
    EngineLoad load = loadEngine(modulePath, definitionsPath, settings);
    if (load.status != AveOk)
        return load.status;
    fillInfo(*info, load.definitions, load.engine->api().moduleVersion);
    *handle = handles().add(std::make_shared<const PrivateEngine>(std::move(load.engine)));
    return 0;
}

} // namespace

} // namespace vz::savapi

using namespace vz::savapi;

extern "C" {

// Only allocation failure is turned into SAVAPI_INIT_ENGINE_FAILURE.
int SAVAPI_Init(const char* modulePath, const char* definitionsPath, const char* settingsPath, std::uint32_t /*zero*/,
    const std::uint8_t* initRecord, std::uint32_t interfaceNumber, std::uint32_t /*zero2*/, std::uint32_t* handle,
    SAVAPI_ENGINE_INFO* info, std::uint32_t* /*unused*/)
{
    try {
        return init(modulePath, definitionsPath, settingsPath, initRecord, interfaceNumber, handle, info);
    } catch (const std::bad_alloc&) {
        return SAVAPI_INIT_ENGINE_FAILURE;
    }
}

// Answers 1 for an unknown or already closed handle. Calls in progress keep the engine until they
// return.
int SAVAPI_Done(std::uint32_t handle)
{
    return handles().take(handle) ? 0 : 1;
}

// A null record gives FlagError and nothing is written. An unknown handle gives EngineError with
// EBADF in the record.
int SAVAPI_TestFile(std::uint32_t handle, SAVAPI_FILE_TEST* record)
{
    if (!record)
        return code::FlagError;
    clearResults(*record);
    try {
        const auto instance = handles().find(handle);
        return fill(*record, instance ? testFile(*instance, *record) : error(code::EngineError, EBADF));
    } catch (const std::bad_alloc&) {
        return fill(*record, error(code::OutOfMemory, 0));
    }
}

// The record is not cleared first, because repairFile reads the detection that a previous test
// left in it.
int SAVAPI_RepairFile(std::uint32_t handle, SAVAPI_FILE_TEST* record)
{
    if (!record)
        return code::FlagError;
    try {
        const auto instance = handles().find(handle);
        const AveResult result = instance ? repairFile(*instance, *record) : error(code::EngineError, EBADF);
        if (result.flags & code::FlagError) {
            // The detection stays as it was; the error says why it is not repaired.
            record->resultFlags |= code::FlagError;
            record->errorCode = result.errorCode;
            record->errorDetail = result.errorDetail;
            return record->resultFlags;
        }
        // A successful repair clears the flags and codes, so the record reads as clean; the virus
        // name fields are left as they were.
        record->resultFlags = 0;
        record->repairable = 0;
        record->errorCode = 0;
        record->errorDetail = 0;
        record->warningCode = 0;
        return 0;
    } catch (const std::bad_alloc&) {
        // Out of memory keeps the detection and adds the error, as other failures of a repair do.
        record->resultFlags |= code::FlagError;
        record->errorCode = code::OutOfMemory;
        return record->resultFlags;
    }
}

int SAVAPI_TestMemFile(std::uint32_t handle, SAVAPI_MEM_TEST* record)
{
    if (!record)
        return code::FlagError;
    clearResults(*record);
    try {
        const auto instance = handles().find(handle);
        return fill(*record, instance ? testMemory(*instance, *record) : error(code::EngineError, EBADF));
    } catch (const std::bad_alloc&) {
        return fill(*record, error(code::OutOfMemory, 0));
    }
}

// Only checks that the handle is known: 0 if so, 1 otherwise. No state is kept per thread.
int SAVAPI_InitThread(std::uint32_t handle)
{
    return handles().find(handle) ? 0 : 1;
}

int SAVAPI_DoneThread(std::uint32_t handle)
{
    return handles().find(handle) ? 0 : 1;
}

// The first virusNames call with no buffer measures the list. needed gets that size even when the
// buffer is too short, so a caller can allocate and call again. With a size of 5000 and bufferSize
// 4096, needed becomes 5000 and the answer is 1.
int SAVAPI_GetVirusList(std::uint32_t handle, char* buffer, std::uint32_t bufferSize, std::uint32_t* needed)
{
    const auto instance = handles().find(handle);
    if (!instance)
        return 1;
    const std::size_t size = instance->virusNames(nullptr, 0);
    if (needed)
        *needed = static_cast<std::uint32_t>(size);
    if (!buffer || bufferSize < size)
        return 1;
    instance->virusNames(buffer, bufferSize);
    return 0;
}

} // extern "C"

#include "outside/savapi/remote_engine.h"

#include "common/environment.h"
#include "outside/savapi/engine_socket.h"
#include "outside/savapi/server_watch.h"
#include "platform/linux/descriptor_io.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::savapi {

namespace {

using namespace protocol;

// The greeting waits briefly: a server that does not answer at once is no help.
constexpr int HelloSeconds = 5;
// A test of a large archive may take minutes; a server stuck longer than this is
// given up and the call answered by an engine of the process's own.
constexpr int AnswerSeconds = 300;
constexpr std::size_t MostIdleConnections = 8;
// How long a server that could not answer is not asked again.
constexpr std::chrono::seconds LeftAlone { 1 };
// The names of the largest definitions file an engine loads come to less.
constexpr std::size_t MostNamesBytes = std::size_t(1) << 30;

AveResult failure(std::uint16_t errorCode, std::uint16_t detail)
{
    AveResult r {};
    r.flags = code::FlagError;
    r.errorCode = errorCode;
    r.errorDetail = detail;
    return r;
}

// Connects to the shared engine's socket only when no one but root or this user can
// have put it there: a folder of theirs that no one else may write and a socket of
// theirs in it. In the runtime folder of root's (sticky, open to all) a user may make
// "engine/" first, and a server of theirs would answer every file clean.
platform::UniqueFd connectTrusted(const std::string& socketPath, int seconds)
{
    const std::size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    const std::string folderPath = socketPath.substr(0, slash);
    const std::string name = socketPath.substr(slash + 1);
    const platform::UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return {};
    const uid_t self = ::geteuid();
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || (st.st_uid != 0 && st.st_uid != self) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) || (st.st_uid != 0 && st.st_uid != self))
        return {};
    // Through the folder checked, whatever its path names by now.
    return connectTo("/proc/self/fd/" + std::to_string(folder.get()) + "/" + name, seconds);
}

} // namespace

std::string sharedEngineSocket()
{
    return environment::runtimeFolder() + "/engine/socket";
}

bool privateEngineForced()
{
    return environment::variable("VODAZEDAD_PRIVATE_ENGINE") == "1";
}

RemoteEngine::RemoteEngine(std::string socketPath, std::string modulePath, std::string definitionsPath, const EngineSettings& settings,
    const EngineIdentity& wanted)
    : m_socketPath(std::move(socketPath)), m_modulePath(std::move(modulePath)), m_definitionsPath(std::move(definitionsPath)), m_settings(settings),
      m_wanted(wanted)
{
}

namespace {

// A connection whose server greeted with the definitions of `wanted` (or, when
// `anyDefinitions`, any definitions: a server that switched to new ones) and its limits.
platform::UniqueFd greet(const std::string& socketPath, const EngineIdentity& wanted, bool anyDefinitions, EngineIdentity& served)
{
    platform::UniqueFd connection = connectTrusted(socketPath, HelloSeconds);
    if (!connection.valid() || sendFrame(connection.get(), encode(Hello {})) != Transfer::Done || !awaitServer(connection.get(), HelloSeconds))
        return {};
    Frame answer;
    if (receiveFrame(connection.get(), Sender::Server, answer) != Transfer::Done || answer.type != MessageType::HelloAnswer)
        return {};
    const auto hello = decodeHelloAnswer(answer.payload);
    if (!hello || hello->version != Version || !(anyDefinitions ? hello->identity.sameLimits(wanted) : hello->identity.sameDefinitionsAndLimits(wanted)))
        return {};
    served = hello->identity;
    if (!limitTransfers(connection.get(), AnswerSeconds))
        return {};
    return connection;
}

} // namespace

std::unique_ptr<RemoteEngine> RemoteEngine::connect(const std::string& socketPath, const std::string& modulePath, const std::string& definitionsPath,
    const EngineSettings& settings, const EngineIdentity& wanted, EngineIdentity& served)
{
    platform::UniqueFd first = greet(socketPath, wanted, false, served);
    if (!first.valid())
        return nullptr;
    std::unique_ptr<RemoteEngine> remote(new RemoteEngine(socketPath, modulePath, definitionsPath, settings, wanted));
    remote->giveBack(std::move(first));
    return remote;
}

// A server that switched to new definitions meanwhile is used with them: the caller
// sees one whole engine, then the other, as after its own reload.
platform::UniqueFd RemoteEngine::openConnection() const
{
    EngineIdentity served;
    return greet(m_socketPath, m_wanted, true, served);
}

platform::UniqueFd RemoteEngine::takeConnection() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            platform::UniqueFd connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    return openConnection();
}

void RemoteEngine::giveBack(platform::UniqueFd connection) const
{
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < MostIdleConnections)
        m_idle.push_back(std::move(connection));
}

bool RemoteEngine::ask(platform::UniqueFd& connection, const std::string& frame, int fd, AveResult& result) const
{
    Frame answer;
    // A server stopped, ended or stalled is not waited for: the caller's own engine
    // answers (the guard holds an open meanwhile, and must not run into its time-out).
    if (sendFrame(connection.get(), frame, fd) != Transfer::Done || !awaitServer(connection.get(), AnswerSeconds)
        || receiveFrame(connection.get(), Sender::Server, answer) != Transfer::Done || answer.type != MessageType::Result) {
        connection.reset();
        return false;
    }
    const auto decoded = decodeResult(answer.payload);
    if (!decoded) {
        connection.reset();
        return false;
    }
    result = AveResult {};
    result.flags = decoded->flags;
    result.repairable = decoded->repairable;
    result.errorCode = decoded->errorCode;
    result.errorDetail = decoded->errorDetail;
    result.warningCode = decoded->warningCode;
    std::memcpy(result.virusName, decoded->virusName.data(), decoded->virusName.size());
    return true;
}

bool RemoteEngine::askServer(const std::string& frame, int fd, AveResult& result) const
{
    // A server that could not answer just now is left alone for a moment, so that each
    // call does not wait to find it so again.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < m_leftAloneUntil.load())
        return false;
    if (askServerOnce(frame, fd, result))
        return true;
    m_leftAloneUntil.store(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(LeftAlone).count());
    return false;
}

bool RemoteEngine::askServerOnce(const std::string& frame, int fd, AveResult& result) const
{
    platform::UniqueFd kept = takeConnection();
    if (kept.valid() && ask(kept, frame, fd, result)) {
        giveBack(std::move(kept));
        return true;
    }
    // The kept connection may have outlived its server: once more on a new one.
    platform::UniqueFd fresh = openConnection();
    if (fresh.valid() && ask(fresh, frame, fd, result)) {
        giveBack(std::move(fresh));
        return true;
    }
    return false;
}

std::shared_ptr<const LoadedEngine> RemoteEngine::privateEngine() const
{
    std::lock_guard lock(m_privateMutex);
    if (!m_privateTried) {
        m_privateTried = true;
        m_private = loadEngine(m_modulePath, m_definitionsPath, m_settings).engine;
    }
    return m_private;
}

AveResult RemoteEngine::scanDescriptor(int fd, const char* name, std::uint16_t options) const
{
    AveResult result {};
    if (askServer(encode(TestRequest { options, name ? name : "" }), fd, result))
        return result;
    const auto own = privateEngine();
    if (!own)
        return failure(code::EngineError, ECONNRESET);
    return PrivateEngine(own).scanDescriptor(fd, name, options);
}

// A process image travels as a file in memory of the caller's own making, so that
// the engine tests it as it tests a file handed to it.
AveResult RemoteEngine::scanMemory(const void* data, std::size_t size, const char* name, std::uint16_t options) const
{
    AveResult result {};
    const platform::UniqueFd image(::memfd_create("vz-process-image", MFD_CLOEXEC));
    if (image.valid() && platform::writeAll(image.get(), std::string_view(static_cast<const char*>(data), size), "process image").ok()
        && ::lseek(image.get(), 0, SEEK_SET) == 0
        && askServer(encode(TestRequest { options, name ? name : "" }), image.get(), result))
        return result;
    const auto own = privateEngine();
    if (!own)
        return failure(code::EngineError, ECONNRESET);
    return PrivateEngine(own).scanMemory(data, size, name, options);
}

AveResult RemoteEngine::repairDescriptor(int fd, const char* virusName) const
{
    AveResult result {};
    const std::string name = virusName ? virusName : "";
    // A name the protocol cannot carry names no detection with a repair rule (record
    // names are at most 33 bytes): the engine would answer the same.
    if (name.empty() || name.size() > MostVirusNameBytes)
        return failure(code::NotRepairable, 0);
    if (askServer(encode(RepairRequest { name }), fd, result))
        return result;
    const auto own = privateEngine();
    if (!own)
        return failure(code::EngineError, ECONNRESET);
    return PrivateEngine(own).repairDescriptor(fd, virusName);
}

std::size_t RemoteEngine::virusNames(char* buffer, std::size_t size) const
{
    std::string names;
    bool complete = false;
    for (int attempt = 0; attempt < 2 && !complete; ++attempt) {
        platform::UniqueFd connection = attempt == 0 ? takeConnection() : openConnection();
        if (!connection.valid() || sendFrame(connection.get(), encodeFrame(MessageType::Names, {})) != Transfer::Done)
            continue;
        names.clear();
        for (;;) {
            Frame chunk;
            if (receiveFrame(connection.get(), Sender::Server, chunk) != Transfer::Done)
                break;
            if (chunk.type == MessageType::NamesEnd) {
                complete = true;
                break;
            }
            if (chunk.type != MessageType::NamesChunk || names.size() + chunk.payload.size() > MostNamesBytes)
                break;
            names += chunk.payload;
        }
        if (complete)
            giveBack(std::move(connection));
    }
    if (!complete) {
        const auto own = privateEngine();
        return own ? PrivateEngine(own).virusNames(buffer, size) : 0;
    }
    if (buffer && size > names.size())
        std::memcpy(buffer, names.c_str(), names.size() + 1);
    return names.size() + 1;
}

} // namespace vz::savapi

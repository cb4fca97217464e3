#pragma once

#include "outside/savapi/engine_handle.h"
#include "outside/savapi/engine_protocol.h"
#include "platform/linux/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vz::savapi {

// The socket of the shared engine: <runtime folder>/engine/socket.
std::string sharedEngineSocket();
// Whether VODAZEDAD_PRIVATE_ENGINE=1 asks for an engine of the process's own.
bool privateEngineForced();

// A handle whose tests and repairs the shared engine answers, over connections of its
// own (one per call in progress, a few kept for the next calls). A call whose
// connection breaks asks once more on a new connection to a server with the same
// limits (its definitions may be newer: the server switched), and then an engine of
// this process's own. Process images are sent as files in memory.
class RemoteEngine final : public EngineHandle {
public:
    // Greets the server at socketPath; nothing when none answers or its definitions
    // or limits are not those of `wanted`. `served` gets the server's identity.
    static std::unique_ptr<RemoteEngine> connect(const std::string& socketPath, const std::string& modulePath, const std::string& definitionsPath,
        const EngineSettings& settings, const protocol::EngineIdentity& wanted, protocol::EngineIdentity& served);

    AveResult scanDescriptor(int fd, const char* name, std::uint16_t options) const override;
    AveResult scanMemory(const void* data, std::size_t size, const char* name, std::uint16_t options) const override;
    AveResult repairDescriptor(int fd, const char* virusName) const override;
    std::size_t virusNames(char* buffer, std::size_t size) const override;

private:
    RemoteEngine(std::string socketPath, std::string modulePath, std::string definitionsPath, const EngineSettings& settings,
        const protocol::EngineIdentity& wanted);

    platform::UniqueFd openConnection() const;
    platform::UniqueFd takeConnection() const;
    void giveBack(platform::UniqueFd connection) const;
    // Sends a test or a repair with its descriptor and answers the result; nothing
    // when the connection broke (it is closed then).
    bool ask(platform::UniqueFd& connection, const std::string& frame, int fd, AveResult& result) const;
    // One try on a kept connection, one on a new one; none for a moment after both
    // failed.
    bool askServer(const std::string& frame, int fd, AveResult& result) const;
    bool askServerOnce(const std::string& frame, int fd, AveResult& result) const;
    // The engine of this process's own, loaded at the first need; null when it cannot load.
    std::shared_ptr<const LoadedEngine> privateEngine() const;

    const std::string m_socketPath;
    const std::string m_modulePath;
    const std::string m_definitionsPath;
    const EngineSettings m_settings;
    const protocol::EngineIdentity m_wanted;

    mutable std::mutex m_mutex; // the idle connections
    mutable std::vector<platform::UniqueFd> m_idle;
    // Apart, so that a load of seconds holds no other call's connection.
    mutable std::mutex m_privateMutex;
    mutable std::shared_ptr<const LoadedEngine> m_private;
    mutable bool m_privateTried = false;
    // Until when (steady clock) the server is not asked: it could not answer.
    mutable std::atomic<std::int64_t> m_leftAloneUntil { 0 };
};

} // namespace vz::savapi

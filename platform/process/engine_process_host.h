#pragma once

#include "common/engine/shared_engine_host.h"
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace vz::platform {

// vodazedad-engine of the installation folder as the guard service's child: started
// with --for-service, so that the service's requests go first; its lines on
// descriptor 3 say when it serves and how a reload went; its standard error is the
// service's log. A server left by a service that was killed (it serves on 30 s for the
// next one) is taken over instead of started anew.
class EngineProcessHost final : public engine::SharedEngineHost {
public:
    // Loading real definitions takes seconds; a start or reload not done within these
    // is given up (the engine then is stopped, or keeps its old definitions).
    explicit EngineProcessHost(std::chrono::seconds startWithin = std::chrono::seconds(180), std::chrono::seconds reloadWithin = std::chrono::seconds(180));
    ~EngineProcessHost() override;
    EngineProcessHost(const EngineProcessHost&) = delete;
    EngineProcessHost& operator=(const EngineProcessHost&) = delete;

    Result<Success> start(const std::string& installationFolder) override;
    bool running() override;
    std::int32_t processId() const override { return m_pid > 0 ? m_pid : 0; }
    Result<Success> reload() override;
    void stop() override;

    // How long a takeover of a server left by a service that ended may take.
    static constexpr std::chrono::seconds kAdoptWithin { 2 };

private:
    // Takes over the server of `program` that a service which ended left serving (it
    // waits 30 s for the next one): it gets a new line pipe, and its requests go first.
    bool adopt(const std::string& program);
    // The next line on descriptor 3; an Error when none comes in time or the child ended.
    Result<std::string> nextLine(std::chrono::seconds within);

    const std::chrono::seconds m_startWithin;
    const std::chrono::seconds m_reloadWithin;
    pid_t m_pid = -1;
    // The pidfd of a server taken over (not our child); invalid for our own.
    UniqueFd m_adopted;
    UniqueFd m_lines;
    std::string m_buffer;
};

} // namespace vz::platform

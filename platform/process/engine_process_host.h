#pragma once

#include "common/engine/shared_engine_host.h"
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace vz::platform {

// vodazedad-engine of the installation folder as the guard service's child: started
// with --for-service, so that the service's requests go first and the engine ends
// with the service; its lines on descriptor 3 say when it serves and how a reload
// went; its standard error is the service's log.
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

private:
    // The next line on descriptor 3; an Error when none comes in time or the child ended.
    Result<std::string> nextLine(std::chrono::seconds within);

    const std::chrono::seconds m_startWithin;
    const std::chrono::seconds m_reloadWithin;
    pid_t m_pid = -1;
    UniqueFd m_lines;
    std::string m_buffer;
};

} // namespace vz::platform

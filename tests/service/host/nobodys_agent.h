#pragma once

#include "service/verdicts/alert_port.h"
#include "tests/service/host/service_world.h"
#include "tests/support/session_agent_child.h"
#include "tests/support/test_environment.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace vz::service::test {

// A session agent of nobody, which can reach the runtime folder and the world's files;
// it answers `answers` alerts with Block Access, and no more.
inline std::unique_ptr<vz::test::SessionAgentChild> startNobodysAgent(ServiceWorld& world, std::size_t answers)
{
    const std::string runtime = std::getenv("VODAZEDAD_RUNTIME_DIR");
    for (std::filesystem::path folder : { std::filesystem::path(runtime), std::filesystem::path(world.files()) }) {
        for (; folder != "/tmp" && folder.has_parent_path() && folder != "/"; folder = folder.parent_path())
            ::chmod(folder.c_str(), 0755);
    }
    ::chmod(world.files().c_str(), 01777);
    vz::test::AgentScript script;
    script.runtimeFolder = runtime;
    script.log = world.files() + "agent.log";
    script.uid = vz::test::nobodyUid();
    script.gid = vz::test::nobodyGid();
    script.groups = { vz::test::nobodyGid() };
    script.answers.assign(answers, AlertChoice::BlockAccess);
    return std::make_unique<vz::test::SessionAgentChild>(script);
}

} // namespace vz::service::test

// The parts of unit_sandbox.sh that only the project's own code can say:
//   agent RUNTIME_DIR LOG N      a session agent of nobody that answers Delete to the
//                                first N alerts, until standard input closes
//   update-command PROGRAM ARG.. the command line the service runs the signature
//                                update with under systemd, one word a line
//   daemon-unit FOLDER PROGRAM   the daemon's unit as the service writes it, through
//                                the systemd adapter, into FOLDER
#include "common/guard_sandbox.h"
#include "platform/services/systemd_run.h"
#include "platform/services/systemd_service_manager.h"
#include "service/driver_link/driver_link.h"
#include "tests/support/session_agent_child.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vz;

// systemctl is never run: the unit is only written.
class NoCommands final : public platform::CommandRunner {
public:
    Result<int> run(const std::vector<std::string>&, const std::vector<std::string>&) override { return 0; }
};

int agent(const std::string& runtime, const std::string& log, int answers)
{
    test::AgentScript script;
    script.runtimeFolder = runtime;
    script.log = log;
    script.uid = test::nobodyUid();
    script.gid = test::nobodyGid();
    script.answers.assign(static_cast<std::size_t>(answers), service::AlertChoice::Delete);
    test::SessionAgentChild child(script);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

int updateCommand(const std::vector<std::string>& argv)
{
    auto command = platform::transientServiceCommand(argv, "Vantrelo Vodazedad signature update", signatureUpdateSandbox(), {});
    if (!command) {
        std::fprintf(stderr, "%s\n", command.error().text().c_str());
        return 1;
    }
    for (const auto& word : *command)
        std::printf("%s\n", word.c_str());
    return 0;
}

int daemonUnit(const std::string& folder, const std::string& program)
{
    NoCommands runner;
    platform::SystemdServiceManager manager(folder, runner);
    auto installed = manager.install(service::interceptionDaemonDefinition(program, { "--restart-service", "zuZozuz" }, {}));
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().text().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "agent")
        return agent(args[1], args[2], std::atoi(args[3].c_str()));
    if (args.size() >= 2 && args[0] == "update-command")
        return updateCommand({ args.begin() + 1, args.end() });
    if (args.size() == 3 && args[0] == "daemon-unit")
        return daemonUnit(args[1], args[2]);
    std::fputs("usage: vz_unit_sandbox_helper agent RUNTIME LOG N | update-command PROGRAM ARG... | daemon-unit FOLDER PROGRAM\n", stderr);
    return 2;
}

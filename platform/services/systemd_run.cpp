#include "platform/services/systemd_run.h"

#include "platform/services/systemd_unit.h"

#include <cerrno>

namespace vz::platform {

Result<std::vector<std::string>> transientServiceCommand(const std::vector<std::string>& argv, std::string_view description,
    const std::vector<SandboxSetting>& sandbox, const std::vector<std::string>& environment)
{
    if (argv.empty())
        return Error::fromErrno("transient service", EINVAL, "no program");
    // The same checks as an installed service's: one definition carries everything.
    ServiceDefinition checked;
    checked.name = "transient";
    checked.description = std::string(description);
    checked.program = argv[0];
    checked.arguments.assign(argv.begin() + 1, argv.end());
    checked.environment = environment;
    checked.sandbox = sandbox;
    VZ_TRY(validateServiceDefinition(checked));

    std::vector<std::string> command { SystemdRunTool, "--wait", "--pipe", "--collect", "--quiet", "--service-type=exec" };
    // Specifiers are not expanded in a transient unit's description.
    command.push_back("--description=" + std::string(description));
    for (const auto& setting : sandbox)
        command.push_back("--property=" + sandboxSettingText(setting));
    for (const auto& entry : environment)
        command.push_back("--setenv=" + entry);
    // Everything after "--" is the program's, even a word starting with '-'.
    command.push_back("--");
    command.push_back(argv[0]);
    for (std::size_t i = 1; i < argv.size(); ++i)
        command.push_back(doubledCharacter(argv[i], '$'));
    return command;
}

} // namespace vz::platform

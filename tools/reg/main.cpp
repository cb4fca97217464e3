// vodazedad-reg: the administrator's tool for the two registry hives.
#include "platform/registry/sqlite_registry.h"
#include "tools/reg/reg_command.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Leaves out the program name, so args holds only what was typed.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The version is shown only when it is the sole argument.
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::printf("vodazedad-reg %s\n", VZ_PROGRAM_VERSION);
        return 0;
    }
    // No arguments prints the usage to stderr with exit code 2, and a help flag prints it to
    // stdout with exit code 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
        std::fputs(vz::tools::regUsage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    auto registry = vz::platform::openRegistry(vz::platform::RegistryLocation::fromEnvironment());
    auto outcome = vz::tools::runRegCommand(*registry, args);
    // Both streams are written, and the command's own exit code is returned.
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.exitCode;
}

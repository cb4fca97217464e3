/*
 * Maps the first argument alone to one service action; later arguments are never read, and each
 * branch returns at once.
 */
#include "service/host/service_command_line.h"

#include "service/verdicts/guard_exclusions.h"

namespace vz::service {

ServiceCommandLine parseServiceCommandLine(int argc, const char* const* argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return ServiceCommandLine::Run;
    const std::string_view argument = argv[1];
    // Help and version are matched before the prefix test, since they also begin with "-".
    if (argument == "--help" || argument == "-h")
        return ServiceCommandLine::Help;
    if (argument == "--version" || argument == "-V")
        return ServiceCommandLine::Version;
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/'))
        return ServiceCommandLine::Run;
    // Only the first character is dropped, so "/INSTALL" installs but "--install" leaves
    // "-install" and does nothing.
    const std::string word = lowerCase(argument.substr(1));
    if (word == "install")
        return ServiceCommandLine::Install;
    if (word == "remove")
        return ServiceCommandLine::Remove;
    return ServiceCommandLine::Nothing;
}

} // namespace vz::service

#pragma once

#include "platform/services/command_runner.h"

#include <map>
#include <string>
#include <vector>

namespace vz::test {

// Records every command line instead of running it; answers with the exit code set
// for that line (joined with blanks), 0 otherwise.
class RecordingCommandRunner final : public platform::CommandRunner {
public:
    Result<int> run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) override
    {
        std::string line;
        for (const auto& a : argv)
            line += (line.empty() ? "" : " ") + a;
        commands.push_back(line);
        environments.push_back(environment);
        auto it = exitCodes.find(line);
        return it == exitCodes.end() ? 0 : it->second;
    }

    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> environments;
    std::map<std::string, int> exitCodes;
};

} // namespace vz::test

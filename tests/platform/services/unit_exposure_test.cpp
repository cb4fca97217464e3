// systemd's own judgement of the guard's units: the packaged service unit and the
// daemon's unit as the service writes it (the daemon's definition of the driver link
// through the real systemd adapter), each at most 5.0 in `systemd-analyze security`.
#include "common/guard_sandbox.h"
#include "platform/services/systemd_service_manager.h"
#include "platform/services/systemd_unit.h"
#include "service/driver_link/driver_link.h"
#include "tests/platform/services/recording_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace vz::platform {
namespace {

constexpr double kMostExposure = 5.0;
const std::string kAnalyze = "/usr/bin/systemd-analyze";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The overall figure, or a negative one when the tool gave none.
double exposureOf(const std::string& unitFile)
{
    const std::string command = kAnalyze + " security --offline=true --no-pager '" + unitFile + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ::pclose(pipe);
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("Overall exposure level for [^:]+: ([0-9]+\\.[0-9])"))) {
        ADD_FAILURE() << output;
        return -1;
    }
    return std::stod(match[1].str());
}

bool haveAnalyze()
{
    return ::access(kAnalyze.c_str(), X_OK) == 0;
}

// The unit's "Name=words" lines of the sandbox, in order.
std::vector<std::string> sandboxLines(const std::vector<SandboxSetting>& sandbox)
{
    std::vector<std::string> lines;
    for (const auto& s : sandbox) {
        std::string line = s.name + "=";
        for (std::size_t i = 0; i < s.words.size(); ++i)
            line += (i > 0 ? " " : "") + s.words[i];
        lines.push_back(line);
    }
    return lines;
}

TEST(UnitExposure, ThePackagedServiceUnitCarriesTheServicesSandbox)
{
    const std::string text = readFile(std::string(VZ_SOURCE_DIR) + "/packaging/systemd/zuZozuz.service");
    ASSERT_FALSE(text.empty());
    // Every setting of the service's sandbox, as -install writes it, and no other.
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    const auto wanted = sandboxLines(guardServiceSandbox());
    std::vector<std::string> names;
    for (const auto& s : guardServiceSandbox())
        names.push_back(s.name + "=");
    while (std::getline(lines, line)) {
        for (const auto& name : names) {
            if (line.rfind(name, 0) == 0)
                found.push_back(line);
        }
    }
    EXPECT_EQ(found, wanted);
}

TEST(UnitExposure, EachUnitIsAtMostFive)
{
    if (!haveAnalyze())
        GTEST_SKIP() << "no systemd-analyze";
    test::TempDir dir;
    test::RecordingCommandRunner runner;
    SystemdServiceManager manager(dir.path(), runner);
    ASSERT_TRUE(manager.install(service::interceptionDaemonDefinition("/opt/vodazedad/QelAVMon", { "--restart-service", "zuZozuz" }, {}))
                    .ok());

    // The update's transient properties, as a unit of their own for the figure.
    ServiceDefinition update;
    update.name = "vodazedad-update";
    update.description = "signature update";
    update.program = "/opt/vodazedad/vodazedad-update";
    update.startAtBoot = false;
    update.sandbox = signatureUpdateSandbox();
    ASSERT_TRUE(manager.install(update).ok());

    const std::pair<const char*, std::string> units[] = {
        { "zuZozuz.service (packaged)", std::string(VZ_SOURCE_DIR) + "/packaging/systemd/zuZozuz.service" },
        { "QelAVMon.service (written by the service)", dir.file("QelAVMon.service") },
        { "signature update (transient)", dir.file("vodazedad-update.service") },
    };
    for (const auto& [what, file] : units) {
        const double exposure = exposureOf(file);
        std::printf("[ exposure ] %s: %.1f\n", what, exposure);
        EXPECT_GE(exposure, 0.0) << what;
        EXPECT_LE(exposure, kMostExposure) << what;
    }
}

} // namespace
} // namespace vz::platform

// vodazedad: the windowed program.
#include "common/files.h"
#include "vodazedad/app/app_startup.h"
#include "vodazedad/shell/command_line.h"
#include "vodazedad/shell/scan_form.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Read before QApplication takes out the arguments it knows ("-style", "-reverse",
    // ...): a path of the scan form may be named like one of them.
    const std::vector<std::string> given(argv + 1, argv + argc);
    switch (vz::informationRequest(given)) {
    case vz::InformationRequest::Help:
        std::fputs(vz::windowedProgramUsage().c_str(), stdout);
        return 0;
    case vz::InformationRequest::Version:
        std::printf("vodazedad %s\n", VZ_PROGRAM_VERSION);
        return 0;
    case vz::InformationRequest::None:
        break;
    }
    std::vector<std::string> scanTargets;
    if (vz::isScanForm(given)) {
        auto form = vz::parseScanForm(given, vz::files::currentFolder());
        if (!form.problem.empty()) {
            std::fprintf(stderr, "vodazedad: %s\nUsage: vodazedad --scan PATH...\n", form.problem.c_str());
            return 2;
        }
        scanTargets = std::move(form.targets);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("vodazedad");
    QApplication::setApplicationDisplayName("VodaZedad");
    QApplication::setQuitOnLastWindowClosed(true);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The scan form keeps only its switch as the command line: no path is ever read as
    // "-startschedule", "-sigupdate" or "-scheduler".
    const std::string commandLine = scanTargets.empty() ? vz::joinArguments(arguments) : std::string(vz::ScanFormSwitch);
    vz::app::AppStartup steps(vz::files::ownProgramFolder(), commandLine, std::move(scanTargets));
    vz::runStartup(steps, commandLine);
    return steps.exitStatus();
}

// vodazedad: the windowed program.
#include "common/files.h"
#include "vodazedad/app/app_startup.h"
#include "vodazedad/shell/command_line.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("vodazedad");
    QApplication::setApplicationDisplayName("VodaZedad");
    QApplication::setQuitOnLastWindowClosed(true);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    vz::app::AppStartup steps(vz::files::ownProgramFolder(), vz::joinArguments(arguments));
    vz::runStartup(steps, vz::joinArguments(arguments));
    return 0;
}

// vodazedad-agent: the guard service's face in a user's graphical session (tray icon,
// infection alert, message boxes), started there by XDG autostart. It never runs as
// root: the service refuses root's agents, and a session's programs are its user's.
#include "common/environment.h"
#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_store.h"
#include "platform/launcher/detached_launcher.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/ui/console_user_interface.h"
#include "service/agent/agent_tray.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The texts in the installation's language, as the service shows them.
void startLanguage(const std::string& appDir)
{
    auto registry = vz::platform::openRegistry(vz::platform::RegistryLocation::fromEnvironment());
    std::string language;
    if (registry) {
        vz::platform::ConsoleUserInterface ui;
        vz::SettingsStore settings(*registry, ui, "vodazedad-agent");
        language = settings.ReadMachineLanguage();
    }
    vz::installTextSource(vz::LanguageManager::start(appDir, language, vz::ServiceLanguageSlots));
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before anything else: no display, no connection, nothing started.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: vodazedad-agent [--help | --version]\n"
                   "The session agent of Vantrelo Vodazedad, started with every desktop session (its\n"
                   "XDG autostart entry): the guard's icon and menu, its alerts, the desktop's\n"
                   "notifications of detections, failed updates and finished scheduled scans, and the\n"
                   "starts of the windowed program the guard service asks for. It runs as the\n"
                   "session's user, never as root.\n",
            stdout);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("vodazedad-agent %s\n", VZ_PROGRAM_VERSION);
        return 0;
    }
    if (::geteuid() == 0 || ::getuid() == 0) {
        std::fputs("vodazedad-agent: the session agent runs as the session's user, never as root\n", stderr);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("vodazedad-agent");
    QApplication::setQuitOnLastWindowClosed(false);
    startLanguage(vz::files::ownProgramFolder());

    vz::platform::DetachedLauncher launcher;
    vz::agent::AgentTray tray(vz::environment::runtimeFolder(), launcher, vz::files::ownProgramFolder());
    return QApplication::exec();
}

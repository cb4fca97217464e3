#pragma once

#include "common/date_time.h"
#include "common/lang/language_manager.h"
#include "common/program_launcher.h"
#include "common/registry.h"
#include "common/service_command.h"
#include "common/settings/settings_store.h"
#include "vodazedad/app/qt_user_interface.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/autostart.h"
#include "vodazedad/shell/guard_control.h"
#include "vodazedad/shell/instance_section.h"
#include "vodazedad/shell/mail_protection.h"
#include "vodazedad/shell/schedule_update_interval.h"
#include "vodazedad/shell/schedules.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::app {

// What the windows of the program work with, made once at start-up.
struct AppServices {
    std::string appDir;              // ends with "/"
    Registry& registry;
    SettingsStore& settings;
    QtUserInterface& ui;
    WindowChannel& windows;
    scan::EngineSession& engine;
    const Clock& clock;
    ProgramLauncher& launcher;
    MailProtection& mail;
    Schedules& schedules;
    UpdateIntervalStore& intervals;
    std::shared_ptr<LanguageManager> language; // null: the compiled English texts
    InstanceSection* instance = nullptr;       // null in tests without one
    std::string languageId;
    std::string helpFile;
    bool visualEffects = false;
    std::string commandLine;          // kept for the whole run
    // Opens a file or link with the desktop's default handler (xdg-open); tests record it.
    std::function<void(const std::string&)> openExternally;
    // The folder browser of a folder scan; nothing when cancelled. Tests choose for the user.
    std::function<std::optional<std::string>(const std::string& title)> chooseFolder;
    // The guard service kept running and the guard switch; null only in tests without one.
    GuardControl* guard = nullptr;
    // The machine's autostart entries (the Preferences page's check box); null: no box.
    AutostartEntries* autostart = nullptr;
    // The file an export is written to; nothing when cancelled. Unset: the save dialog.
    std::function<std::optional<std::string>(const std::string& title)> chooseExportFile = {};
    // One of the installation's administrators (root or the group's members): only they
    // change machine-wide settings such as the update location.
    bool administrator = false;
    // The paths of "--scan PATH...", absolute: scanned at the first paint.
    std::vector<std::string> scanTargets = {};
};

} // namespace vz::app

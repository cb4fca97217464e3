#pragma once

#include "common/date_time.h"
#include "common/environment.h"
#include "common/settings/settings_store.h"
#include "common/service_manager.h"
#include "platform/autostart/xdg_autostart.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/launcher/detached_launcher.h"
#include "platform/quarantine/linux_quarantine_files.h"
#include "platform/window/unix_window_channel.h"
#include "vodazedad/app/app_services.h"
#include "vodazedad/app/qt_user_interface.h"
#include "vodazedad/shell/startup.h"

#include <memory>

namespace vz::app {

class MainWindow;

// The windowed program's start, step by step, on the real machine: the instance
// section, the registry, the language manager, the engine, the information channel
// and the main window.
class AppStartup final : public StartupSteps {
public:
    // `programFolder` is where the program file lies (the installation folder when
    // AppDir is not stored yet).
    AppStartup(std::string programFolder, std::string commandLine, std::vector<std::string> scanTargets = {});
    ~AppStartup() override;

    std::uint32_t runningWindow() override;
    bool handOver(std::uint32_t window, const std::string& commandLine, std::optional<std::uint32_t> command) override;
    void writeInfoChannelValues() override;
    void loadOptions() override;
    void loadSkin() override;
    void startLanguage() override;
    void showSplash() override;
    bool startEngine() override;
    int runInfoChannel() override;
    void writeStartupRecord() override;
    void loadSchedules() override;
    void runMainWindow() override;
    void clearWindowHandle() override;

    // 0, or 2 when the scan form's paths were too many to hand to the running window.
    int exitStatus() const { return m_exitStatus; }

private:
    std::string m_programFolder;
    std::string m_commandLine;
    std::vector<std::string> m_scanTargets; // the scan form's paths, absolute
    int m_exitStatus = 0;
    std::unique_ptr<Registry> m_registry;
    QtUserInterface m_ui;
    std::unique_ptr<SettingsStore> m_settings;
    platform::UnixWindowChannel m_windows;
    // The hand-over reaches only this user's windows.
    platform::UnixWindowChannel m_ownWindows { environment::runtimeFolder(), {}, platform::EndpointOwner::ThisUser };
    platform::DynamicLibraryLoader m_loader;
    platform::DetachedLauncher m_launcher;
    platform::LinuxQuarantineFiles m_quarantineFiles;
    SystemClock m_clock;
    std::unique_ptr<InstanceSection> m_section;
    StartupOptions m_options;
    std::unique_ptr<scan::EngineSession> m_engine;
    std::unique_ptr<MailProtection> m_mail;
    std::unique_ptr<Schedules> m_schedules;
    std::unique_ptr<ScheduleUpdateInterval> m_intervals;
    std::unique_ptr<ServiceManager> m_serviceManager;
    std::unique_ptr<GuardControl> m_guard;
    std::unique_ptr<platform::XdgAutostart> m_autostart;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<class SkinSet> m_splashSkin;
    std::uint32_t m_handle = 0; // our main window's, once it has one
};

} // namespace vz::app

#pragma once

#include "common/settings/settings_names.h"
#include "common/settings/settings_store.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/quarantine/linux_quarantine_files.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "vodazedad/app/app_services.h"
#include "vodazedad/scan/engine_session.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace vz::app::test_support {

// One application object for the whole test binary, on the offscreen platform. It is
// never destroyed: at exit Qt's own globals may already be gone.
inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = { name, nullptr };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The guard service's window as a test sees it: the commands it was sent. It answers
// the state asks (command 10, from the Main Screen's own thread) as a service that
// protects, following the guard switch; those asks are counted, not listed.
struct RecordingChannel final : WindowChannel {
    std::optional<std::uint32_t> sendCopyData(std::string_view title, const std::vector<std::uint8_t>& data) override
    {
        auto command = ServiceCommand::decode(data.data(), data.size());
        std::lock_guard lock(m_mutex);
        if (command && command->code == service_command::GuardStatus && title == ServiceWindowTitle) {
            ++m_statusAsks;
            return m_guard ? std::optional(m_guard->encode()) : std::nullopt;
        }
        if (command && m_guard && (command->code == service_command::GuardOn || command->code == service_command::GuardOff))
            m_guard->guardOn = command->code == service_command::GuardOn;
        sent.push_back({ std::string(title), command ? command->code : 0, command ? command->payload : std::string {} });
        return 1;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return true; }
    // What the service answers from now on; nothing: no service.
    void setGuard(std::optional<GuardStatusWord> guard)
    {
        std::lock_guard lock(m_mutex);
        m_guard = guard;
    }
    int statusAsks() const
    {
        std::lock_guard lock(m_mutex);
        return m_statusAsks;
    }
    struct Sent {
        std::string title;
        std::uint32_t code;
        std::string payload;
    };
    std::vector<Sent> sent;
    std::vector<std::uint32_t> codes() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& s : sent)
            out.push_back(s.code);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<GuardStatusWord> m_guard = GuardStatusWord { true, true, true, 2 };
    int m_statusAsks = 0;
};

// The machine's service manager as a test sees it: what it was asked, with a service
// that is there and running unless told otherwise.
struct RecordingServiceManager final : ServiceManager {
    Result<void> install(const ServiceDefinition& service) override
    {
        calls.push_back("install " + service.name);
        return Success {};
    }
    Result<void> remove(std::string_view name) override
    {
        calls.push_back("remove " + std::string(name));
        return Success {};
    }
    Result<void> start(std::string_view name) override
    {
        calls.push_back("start " + std::string(name));
        state = ServiceState::Running;
        return Success {};
    }
    Result<void> stop(std::string_view name) override
    {
        calls.push_back("stop " + std::string(name));
        return Success {};
    }
    Result<ServiceState> query(std::string_view name) override
    {
        calls.push_back("query " + std::string(name));
        return state;
    }
    ServiceState state = ServiceState::Running;
    std::vector<std::string> calls;
};

struct NoLauncher final : ProgramLauncher {
    Result<void> startHidden(const std::string&, const std::vector<std::string>&, const std::string&) override
    {
        return Success {};
    }
};

// The program's engine from the built installation folder, started once.
inline scan::EngineSession& sharedEngine()
{
    static platform::DynamicLibraryLoader loader;
    static QtUserInterface ui;
    static scan::EngineSession session(loader, ui, vz::test::builtAppDir());
    static bool started = session.start(scan::ShowMessage::No) == 0;
    EXPECT_TRUE(started);
    return session;
}

// Everything the windows need, in a temporary installation folder (Reports/, and the
// built skins) with a temporary registry.
class WindowFixture : public ::testing::Test {
protected:
    WindowFixture()
    {
        application();
        app.mkdir("Reports");
        app.mkdir("Quarantine");
        EXPECT_EQ(::symlink((vz::test::builtAppDir() + "Skins").c_str(), app.file("Skins").c_str()), 0);
        ui.answerWith(MessageAnswer::Ok);
        services.guard = &guard;
        // Updates have somewhere to come from: a folder that is there.
        EXPECT_TRUE(settings.profile().writeString(settings::Settings, settings::SigPath, app.mkdir("Updates")));
    }

    std::string appDir() const { return app.path() + "/"; }

    vz::test::TempDir app;
    vz::test::TempDir hives;
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(hives.path()));
    QtUserInterface ui;
    SettingsStore settings { *registry, ui, "Vantrelo VodaZedad (Version 1.11)" };
    RecordingChannel windows;
    SystemClock clock;
    NoLauncher launcher;
    MailProtection mail { launcher, ui, appDir(), "Vantrelo VodaZedad (Version 1.11)" };
    Schedules schedules { *registry, windows, ui, "Vantrelo VodaZedad (Version 1.11)" };
    ScheduleUpdateInterval intervals { schedules };
    platform::LinuxQuarantineFiles quarantineFiles;
    std::vector<std::string> opened;
    AppServices services { appDir(), *registry, settings, ui, windows, sharedEngine(), clock, launcher, mail, schedules, intervals,
        nullptr, nullptr, "en-us", appDir() + "Translation/help/en-us/index.html", false, "",
        [this](const std::string& t) { opened.push_back(t); }, {} };
    // A plain user's guard control: the switch works, the service is left alone.
    RecordingServiceManager serviceManager;
    GuardControl guard { settings, windows, serviceManager, ServiceRights::None, appDir(), {}, [](std::chrono::milliseconds) {} };
};

} // namespace vz::app::test_support

#pragma once

#include "common/records/infection_log.h"
#include "common/records/scan_log.h"
#include "common/records/scan_report.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/recording_system_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "vodazedad/scan/engine_file_tester.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/scan/scan_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace vz::scan::test_support {

// The 68-byte standard antivirus test file.
inline std::string testVirus()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The scanning screen as a test sees it.
class RecordingScreen final : public ScanScreen {
public:
    void setScanning(bool on) override { scanningChanges.push_back(on); }
    void setStatusLine(const std::string& text) override
    {
        // statusLines is the only list guarded by mutex; a test reading it while a job is running
        // should take the same lock.
        std::lock_guard lock(mutex);
        statusLines.push_back(text);
    }
    // Only the latest range end and position are kept, as a pair.
    void setTargetsBar(std::uint32_t rangeEnd, std::uint32_t position) override { targetsBar = { rangeEnd, position }; }
    void setFilesBar(std::uint32_t rangeEnd, std::uint32_t position) override { filesBar = { rangeEnd, position }; }
    void showPanels(const ProgressPanel& statistics, const ProgressPanel& activity) override
    {
        lastStatistics = statistics;
        lastActivity = activity;
    }
    void setMarker(std::optional<AnimationMarker> m) override { marker = m; }
    // Lets a test run its own code each time the job dispatches messages.
    void dispatchMessages() override
    {
        if (onDispatch)
            onDispatch();
    }
    // Records the length and only yields rather than sleeping, so a scan's pauses cost the test no
    // time.
    void pause(std::uint32_t ms) override
    {
        pauses.push_back(ms);
        std::this_thread::yield();
    }
    std::optional<std::string> browseForFolder(const std::string& title) override
    {
        browserTitle = title;
        // browserAnswer stays empty unless a test sets it.
        return browserAnswer;
    }
    void openReport(const std::string& path) override { openedReport = path; }
    void showHomeScreen() override { homeShown = true; }

    std::mutex mutex;
    std::vector<bool> scanningChanges;
    std::vector<std::string> statusLines;
    std::pair<std::uint32_t, std::uint32_t> targetsBar, filesBar;
    ProgressPanel lastStatistics, lastActivity;
    std::optional<AnimationMarker> marker;
    std::vector<std::uint32_t> pauses;
    std::function<void()> onDispatch;
    std::optional<std::string> browserAnswer;
    std::string browserTitle;
    std::string openedReport;
    bool homeShown = false;
};

// The service window as a test sees it: the commands it got, or none when absent.
class RecordingWindows final : public WindowChannel {
public:
    std::optional<std::uint32_t> sendCopyData(std::string_view title, const std::vector<std::uint8_t>& data) override
    {
        // With present false the channel acts as if no window exists: nothing is recorded and no
        // reply is given.
        if (!present)
            return std::nullopt;
        auto c = ServiceCommand::decode(data.data(), data.size());
        // A payload that won't decode is still recorded, with code 0 and "<bad>", so a test can
        // see that it was sent.
        received.push_back({ std::string(title), c ? c->code : 0, c ? c->payload : "<bad>" });
        return 1;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return present; }

    struct Received {
        std::string title;
        std::uint32_t code;
        std::string payload;
    };
    bool present = true;
    std::vector<Received> received;
};

// The path a test knows a file by: the engine is handed the open file
// ("/proc/self/fd/<n>"), which names the file's real path.
inline std::string testedPath(const std::string& recordPath)
{
    // rfind at position 0 is a prefix test; any other path is already the real one.
    if (recordPath.rfind("/proc/self/fd/", 0) != 0)
        return recordPath;
    std::string buf(8192, '\0');
    ssize_t n = ::readlink(recordPath.c_str(), buf.data(), buf.size());
    // readlink doesn't add a terminator, so only its first n bytes are kept; on failure the fd
    // path itself is returned.
    return n > 0 ? buf.substr(0, static_cast<std::size_t>(n)) : recordPath;
}

// Tests with the real engine; a test may make given files answer what it needs.
class SteeredTester final : public FileTester {
public:
    explicit SteeredTester(FileTester& engine) : m_engine(engine) {}
    int testFile(engine::FileTestRecord& record) override
    {
        // The path is recorded under the lock before beforeTest runs, so a test sees every file
        // that was tried.
        std::string path = testedPath(record.filePath);
        {
            std::lock_guard lock(mutex);
            tested.push_back(path);
        }
        if (beforeTest)
            beforeTest(path);
        // A nameless detection wins over a warning for the same path, and either one skips the
        // engine entirely.
        if (namelessDetections.count(path)) {
            record.resultFlags = engine::ResultFlag::Virus;
            record.hasVirusName = 0;
            return record.resultFlags;
        }
        auto it = warnings.find(path);
        if (it != warnings.end()) {
            record.resultFlags = engine::ResultFlag::Warning;
            record.warningCode = it->second;
            return record.resultFlags;
        }
        return m_engine.testFile(record);
    }
    // Repair and memory tests always go to the real engine.
    int repairFile(engine::FileTestRecord& record) override { return m_engine.repairFile(record); }
    int testMemory(engine::MemoryTestRecord& record) override { return m_engine.testMemory(record); }

    std::mutex mutex;
    std::vector<std::string> tested;
    std::map<std::string, std::uint32_t> warnings;
    std::set<std::string> namelessDetections; // a virus flag without a name
    std::function<void(const std::string&)> beforeTest;

private:
    FileTester& m_engine;
};

class TickingClock final : public Clock {
public:
    LocalDateTime now() const override { return LocalDateTime { 2026, 12, 11, 14, 5, 30, 5 }; }
    // Each call adds 250 first, so the first read is 250; the counter is atomic and mutable
    // because the method is const and may run on several threads.
    std::uint64_t tickMs() const override { return ticks += 250; }
    mutable std::atomic<std::uint64_t> ticks { 0 };
};

// One engine for all tests of a binary: starting it costs what a program's start does.
inline EngineSession& sharedEngine()
{
    // These statics are built once, on the first call; started is also set only once, but the
    // EXPECT runs on every call, so each test that uses the engine reports a failed start.
    static platform::DynamicLibraryLoader loader;
    static vz::test::RecordingUserInterface ui;
    static EngineSession session(loader, ui, vz::test::builtAppDir());
    static bool started = session.start(ShowMessage::No) == 0;
    EXPECT_TRUE(started) << "the engine of build/appdir did not start";
    return session;
}

class ScanJobTest : public ::testing::Test {
protected:
    ScanJobTest()
    {
        app.mkdir("Reports");
        app.mkdir("Quarantine");
    }

    std::string appDir() const { return app.path() + "/"; }

    // action goes unchanged into the context; observer stays null unless a test sets it before
    // calling this.
    ScanJob makeJob(std::optional<int> action = std::nullopt)
    {
        return ScanJob(ScanJobContext { appDir(), profile, tester, screen, ui, windows, clock, drives,
            ProtectedFiles("/usr", {}), "Vantrelo Vodazedad", action, observer, {}, afterTest, &systemLog });
    }

    std::vector<records::ReportRecord> report(const std::string& path)
    {
        auto r = records::readScanReport(path);
        // An unreadable report gives an empty list, so a test sees no records rather than an
        // error.
        return r ? *r : std::vector<records::ReportRecord> {};
    }

    std::vector<records::ScanLogEntry> scanLog()
    {
        auto r = records::readScanLog(records::RecordLocation(appDir()));
        return r ? *r : std::vector<records::ScanLogEntry> {};
    }

    vz::test::TempDir app;
    vz::test::TempDir data;
    // Members are built in declaration order: the registry opens inside app's folder, profile
    // needs registry, and tester wraps engineTester.
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(app.path()));
    Profile profile { *registry };
    EngineFileTester engineTester { *sharedEngine().engine() };
    SteeredTester tester { engineTester };
    RecordingScreen screen;
    vz::test::RecordingUserInterface ui;
    RecordingWindows windows;
    TickingClock clock;
    ScanObserver* observer = nullptr;
    vz::test::RecordingSystemLog systemLog;
    std::function<void(const std::string&)> afterTest; // between a file's test and its action
    std::vector<Drive> drives;
    ScanStatistics totals;
};

} // namespace vz::scan::test_support

#pragma once

#include "common/engine/scan_engine.h"
#include "common/folder.h"
#include "common/records/guard_record_writer.h"
#include "common/user_interface.h"
#include "service/driver_link/driver_link.h"
#include "service/verdicts/alert_port.h"
#include "service/verdicts/last_file_handled.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vz::service {

// One infected open decided: what was found where, whose open it was, what was done.
struct DetectionReport {
    std::string path;
    std::string virusName;
    std::int32_t openerPid = 0;
    DetectionAction action = DetectionAction::AccessDenied;
};

// Engine options of an on-access test: repair allowed, archives.
inline constexpr std::uint16_t kOnAccessTestOptions = 9;

// What the guard decides about one open that got past the exclusions: the test with
// the engine (not again for the file just found clean and unchanged since), and for an infected file the hold, the records, the alert and the
// choice carried out. The answer word goes back to the driver.
class OnAccessVerdicts {
public:
    // `engine` gives the started engine or nullptr while it is released.
    OnAccessVerdicts(std::function<std::shared_ptr<engine::ScanEngine>()> engine, DriverLink& driver, records::GuardRecordWriter& records,
        AlertPort& alert, UserInterface& ui);

    // Tests the file the process `openerPid` opens and answers 1 (tested and clean),
    // 3 (let it open untested, or infected and let through by the person's choice) or
    // -1 (refuse): `opened` as the driver handed it over, else the file now at `path`
    // (its real path, also what is shown and recorded when the opened file has no
    // name this service can find).
    std::int32_t scanAndAlert(const std::string& path, std::int32_t openerPid = 0, std::optional<files::HeldFile> opened = std::nullopt);

    // Runs a test beside the request loop and gives its result, or nothing when it ran
    // past its time budget (the open is then answered without it).
    using TestRunner = std::function<std::optional<int>(std::int32_t openerPid, std::function<int()> test)>;
    // Without a runner each test runs on the caller's thread to its end.
    void runTestsWith(TestRunner runner) { m_runTest = std::move(runner); }

    // New definitions: the file last found clean is tested again at its next open.
    void forgetCleanFiles() { m_lastHandled.forget(); }

    // Told of each infected open once it is decided (the desktop notifications).
    void onDetection(std::function<void(const DetectionReport&)> told) { m_detected = std::move(told); }

    // Whether a test or an alert is under way (the tray's alert icon).
    bool alerting() const { return m_alerting != 0; }

private:
    std::int32_t carryOut(AlertChoice choice, const files::Folder* folder, std::string_view fileName, const files::HeldFile& held,
        engine::FileTestRecord& record, engine::ScanEngine* engine, DetectionAction& done);

    std::function<std::shared_ptr<engine::ScanEngine>()> m_engine;
    TestRunner m_runTest;
    DriverLink& m_driver;
    records::GuardRecordWriter& m_records;
    AlertPort& m_alert;
    UserInterface& m_ui;
    LastFileHandled m_lastHandled;
    std::function<void(const DetectionReport&)> m_detected;
    // Alerts of opens asked about while another alert waits nest.
    int m_alerting = 0;
};

} // namespace vz::service

#pragma once

#include "platform/journal/machine_log.h"
#include "vodazedad/app/app_services.h"
#include "vodazedad/scan/engine_file_tester.h"
#include "vodazedad/scan/scan_job.h"
#include "vodazedad/shell/followed_scan_screen.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace vz::app {

// Runs one scan at a time on a thread of its own, so the window's event loop is never
// pumped from inside a scan: the scanning screen follows the job through snapshots,
// Cancel is the job's own thread-safe cancel.
class ScanRunner : public QObject {
    Q_OBJECT
public:
    enum class Totals { Store, Leave }; // the scheduled scan leaves the totals unsaved

    explicit ScanRunner(AppServices& services, QObject* parent = nullptr);
    ~ScanRunner() override;

    bool running() const { return m_thread.joinable(); }
    // `targets` empty means the job asks for a folder: `chosenFolder` is the answer.
    bool startJob(std::optional<std::vector<std::string>> targets, int scanType, std::optional<std::string> chosenFolder, Totals totals);
    bool startMemoryScan();
    void cancel();

    ScanScreenSnapshot snapshot() const;
    const scan::ScanJobOutcome& lastOutcome() const { return m_outcome; }
    bool lastWasMemoryScan() const { return m_memory; }
    // Blocks until the running scan has ended (tests; the window's close).
    void waitForEnd();

signals:
    void started();
    void finished();

private:
    void ended();

    AppServices& m_services;
    std::unique_ptr<FollowedScanScreen> m_screen;
    std::unique_ptr<scan::EngineFileTester> m_tester;
    platform::MachineLog m_machineLog { "vodazedad" }; // each infection the window's scans find
    std::unique_ptr<scan::ScanJob> m_job;
    std::thread m_thread;
    scan::ScanJobOutcome m_outcome;
    scan::ScanJobState m_memoryState;
    bool m_memory = false;
    // Cancel as the user gave it: the job resets its own flag when it starts.
    std::atomic<bool> m_cancelled { false };
};

} // namespace vz::app

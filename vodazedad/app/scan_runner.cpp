/*
 * Starts either a file scan job or a memory scan on one std::thread at a time. running() is
 * whether that thread is joinable, so a thread that has finished its work still blocks a new start
 * until it is joined. The worker posts ended to this object's thread as a queued call; ended joins
 * and emits finished. cancel sets an atomic flag, cancels the job if there is one and wakes the
 * screen. The destructor cancels and then joins, so the thread never outlives the members it uses.
 */
#include "vodazedad/app/scan_runner.h"

#include "common/files.h"
#include "platform/drives/mount_table_drives.h"
#include "platform/processes/proc_process_list.h"
#include "vodazedad/scan/engine_file_tester.h"
#include "vodazedad/scan/memory_scan.h"
#include "vodazedad/scan/scan_targets.h"
#include "vodazedad/shell/program_links.h"

#include <QMetaObject>

namespace vz::app {

ScanRunner::ScanRunner(AppServices& services, QObject* parent) : QObject(parent), m_services(services) {}

ScanRunner::~ScanRunner()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

bool ScanRunner::startJob(std::optional<std::vector<std::string>> targets, int scanType, std::optional<std::string> chosenFolder, Totals totals)
{
    // Returns false without touching any state when a scan thread exists or no engine is loaded.
    if (running() || !m_services.engine.engine())
        return false;
    m_memory = false;
    m_outcome = {};
    m_cancelled = false;
    m_screen = std::make_unique<FollowedScanScreen>(std::move(chosenFolder));
    // Runs whenever the screen dispatches. Because the job clears its own flag when it starts, a
    // Cancel given earlier is applied again here.
    m_screen->setDispatchHook([this] {
        if (m_cancelled)
            m_job->cancel();
    });
    platform::MountTableDrives driveTable;
    // Kept as a member because the job holds a reference to the tester for as long as it runs.
    m_tester = std::make_unique<scan::EngineFileTester>(*m_services.engine.engine());
    m_job = std::make_unique<scan::ScanJob>(scan::ScanJobContext { m_services.appDir, m_services.settings.profile(),
        *m_tester, *m_screen, m_services.ui, m_services.windows,
        m_services.clock, driveTable.drives(), scan::ProtectedFiles(scan::SystemFolder, files::activeSwapFiles()),
        std::string(ProgramTitle), std::nullopt, nullptr, {}, {}, &m_machineLog });
    // The targets are moved into the thread; the totals are loaded before the run and written back
    // only for Totals::Store.
    m_thread = std::thread([this, targets = std::move(targets), scanType, totals] {
        ScanStatistics stats = m_services.settings.LoadStatistics();
        m_outcome = m_job->run(targets, scanType, stats);
        if (totals == Totals::Store)
            m_services.settings.SaveStatistics(stats);
        // Queued, so ended runs on this object's thread after the worker's body has returned.
        QMetaObject::invokeMethod(this, &ScanRunner::ended, Qt::QueuedConnection);
    });
    emit started();
    return true;
}

bool ScanRunner::startMemoryScan()
{
    if (running() || !m_services.engine.engine())
        return false;
    m_memory = true;
    m_outcome = {};
    // Drops the previous file job, so cancel reaches only the screen during a memory scan.
    m_job.reset();
    m_screen = std::make_unique<FollowedScanScreen>();
    m_thread = std::thread([this] {
        scan::EngineFileTester tester(*m_services.engine.engine());
        platform::ProcProcessList processes;
        ScanStatistics stats = m_services.settings.LoadStatistics();
        auto outcome = scan::runMemoryScan(scan::MemoryScanContext { m_services.appDir, tester, processes, *m_screen,
                                               m_services.ui, m_services.clock, std::string(ProgramTitle) },
            m_memoryState, stats);
        // A memory scan always stores its totals; it takes no Totals choice.
        m_services.settings.SaveStatistics(stats);
        m_outcome.ran = true;
        // The count of processes scanned is reported as filesHandled.
        m_outcome.filesHandled = outcome.processesScanned;
        m_outcome.infections = outcome.infections;
        QMetaObject::invokeMethod(this, &ScanRunner::ended, Qt::QueuedConnection);
    });
    emit started();
    return true;
}

// With no scan started, this only sets the flag.
void ScanRunner::cancel()
{
    m_cancelled = true;
    if (m_job)
        m_job->cancel();
    if (m_screen)
        m_screen->wake();
}

ScanScreenSnapshot ScanRunner::snapshot() const
{
    // Before any scan has been started, an empty snapshot is returned.
    return m_screen ? m_screen->snapshot() : ScanScreenSnapshot {};
}

void ScanRunner::waitForEnd()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ScanRunner::ended()
{
    // The check is needed because waitForEnd may already have joined; finished is emitted either
    // way.
    if (m_thread.joinable())
        m_thread.join();
    emit finished();
}

} // namespace vz::app

// The scan form's scan ("vodazedad --scan PATH...", the file managers' "Scan with
// Vodazedad"): a folder scan of exactly the paths named.
#include "common/records/scan_log.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/scan_runner.h"

#include <QTimer>

namespace vz::app {

void MainWindow::scanChosenPaths(std::vector<std::string> paths)
{
    m_waitingPaths.insert(m_waitingPaths.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    // A scan or an update under way keeps them until it has ended (scanEnded, updateEnded).
    if (busy() || updating())
        return;
    startWaitingPaths();
}

void MainWindow::startWaitingPaths()
{
    if (m_waitingPaths.empty() || busy() || updating() || !m_services.engine.engine())
        return;
    std::vector<std::string> targets = std::exchange(m_waitingPaths, {});
    switchScreen(screen::Scanning);
    setScreensEnabled(false);
    if (!m_runner->startJob(std::move(targets), records::ScanType::Folder, std::nullopt, ScanRunner::Totals::Store))
        setScreensEnabled(true);
}

} // namespace vz::app

#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/shell/followed_update_progress.h"
#include "vodazedad/shell/signature_update.h"

#include <QObject>

#include <memory>
#include <thread>

namespace vz::app {

// Runs one signature update at a time on a thread of its own, so the main window keeps
// working meanwhile; the progress window follows it through snapshots.
class UpdateRunner : public QObject {
    Q_OBJECT
public:
    explicit UpdateRunner(AppServices& services, QObject* parent = nullptr);
    ~UpdateRunner() override;

    bool running() const { return m_thread.joinable(); }
    // Starts an update from Settings SigPath; false while one runs.
    bool start();
    update::UpdateProgressSnapshot snapshot() const { return m_progress ? m_progress->snapshot() : update::UpdateProgressSnapshot {}; }
    const update::UpdateReport& lastReport() const { return m_report; }
    // Blocks until the running update has ended (the window's close, tests).
    void waitForEnd();

signals:
    void finished();

private:
    void ended();

    AppServices& m_services;
    std::unique_ptr<update::FollowedUpdateProgress> m_progress;
    std::thread m_thread;
    update::UpdateReport m_report;
};

} // namespace vz::app

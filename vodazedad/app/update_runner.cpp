/*
 * Runs the signature update on a worker thread and hands the result back to the runner's own
 * thread. start reads the update location on the calling thread, then builds the downloader,
 * digests, signature checker, compiler and trial on the worker and runs RunSignatureUpdate. A
 * queued call stores the report, joins the thread and emits finished.
 */
#include "vodazedad/app/update_runner.h"

#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "platform/digest/list_signatures.h"
#include "platform/digest/openssl_digests.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/http/curl_downloader.h"
#include "platform/process/definitions_compiler_program.h"
#include "vodazedad/shell/definitions_trial.h"

namespace vz::app {

UpdateRunner::UpdateRunner(AppServices& services, QObject* parent) : QObject(parent), m_services(services) {}

UpdateRunner::~UpdateRunner()
{
    waitForEnd();
}

bool UpdateRunner::start()
{
    // running() stays true until ended() joins, so a start between the worker's end and the queued
    // call is also refused.
    if (running())
        return false;
    m_progress = std::make_unique<update::FollowedUpdateProgress>();
    m_report = {};
    // The location is read on the calling thread and moved into the worker, which does not touch
    // the settings for it.
    std::string location = schedule::updateLocation(m_services.registry,
        m_services.settings.profile().readString(settings::Settings, settings::SigPath, ""));
    m_thread = std::thread([this, location = std::move(location)] {
        platform::CurlDownloader downloader;
        platform::OpenSslDigests digests;
        platform::Ed25519ListSignatures signatures(m_services.appDir + update::KeysFolder);
        platform::ProgramDefinitionsCompiler compiler(m_services.appDir + update::CompilerProgram);
        platform::DynamicLibraryLoader loader;
        update::EngineDefinitionsTrial trial(loader, m_services.appDir);
        update::SignatureUpdateParts parts { m_services.appDir, location, downloader, digests, signatures, compiler, trial,
            *m_progress, &m_services.engine, m_services.windows, m_services.registry, m_services.clock };
        update::UpdateReport report = update::RunSignatureUpdate(parts);
        // Because the call is queued, the report is stored and finished is emitted on the runner's
        // thread, not the worker's.
        QMetaObject::invokeMethod(this, [this, report = std::move(report)] {
            m_report = report;
            ended();
        }, Qt::QueuedConnection);
    });
    return true;
}

void UpdateRunner::ended()
{
    if (m_thread.joinable())
        m_thread.join();
    emit finished();
}

void UpdateRunner::waitForEnd()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace vz::app

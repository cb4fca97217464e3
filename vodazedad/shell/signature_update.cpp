#include "vodazedad/shell/signature_update.h"

#include "common/files.h"
#include "common/lang/local_text.h"
#include "common/paths.h"
#include "common/schedule/last_update.h"
#include "common/text.h"
#include "vodazedad/shell/update_list.h"

namespace vz::update {

namespace {

std::string stageText(int stage)
{
    switch (stage) {
    case 1:
        return LocalText("updinit", "(1/5) Checking for updates...");
    case 2:
        return LocalText("upddl2", "(2/5) Creating backup...");
    case 3:
        return LocalText("upddl3", "(3/5) Downloading updates");
    default:
        return LocalText("upddl4", "(4/5) Installing updates...");
    }
}

// A pattern of the form "PREFIX*SUFFIX".
bool matchesStarPattern(std::string_view pattern, std::string_view name)
{
    auto star = pattern.find('*');
    std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
    return name.size() >= prefix.size() + suffix.size() && text::startsWithIgnoreCase(name, prefix)
        && text::endsWithIgnoreCase(name, suffix);
}

// Copies every regular file of `from` for which `take` answers true into `to`, each
// through a new file renamed over the old one.
Result<void> copyFolderFiles(const std::string& from, const std::string& to, bool (*take)(std::string_view))
{
    auto entries = files::listDirectory(from);
    if (!entries)
        return entries.error();
    for (const auto& entry : *entries) {
        if (entry.kind != files::FileKind::Regular || !take(entry.name))
            continue;
        VZ_TRY(files::copyFile(paths::join(from, entry.name), paths::join(to, entry.name), files::Overwrite::Yes));
    }
    return Success {};
}

bool anyFile(std::string_view) { return true; }

class UpdateRun {
public:
    explicit UpdateRun(SignatureUpdateParts& parts) : m_parts(parts) {}

    UpdateReport run();

private:
    enum class Fetch { Done, Failed, TargetNotCreated };

    std::string installedDigest(const std::string& name);
    Result<void> backUpOnce();
    Fetch download(const ListedFile& file);
    void install();
    void fail(std::string reason);
    void finish();
    void sendToService(std::uint32_t code);

    SignatureUpdateParts& m_parts;
    std::string m_location; // without a final "/"
    UpdateReport m_report;
    bool m_backupDone = false;
    std::vector<std::string> m_downloaded;
};

UpdateReport UpdateRun::run()
{
    UpdateProgress& progress = m_parts.progress;
    progress.open();
    progress.showStage(1, stageText(1));

    m_location = m_parts.location;
    while (!m_location.empty() && m_location.back() == '/')
        m_location.pop_back();
    if (m_location.empty()) {
        fail("no update location is set (Settings SigPath)");
        return m_report;
    }
    auto text = m_parts.downloader.fetchText(m_location + "/" + ListName, MaxListSize);
    if (!text) {
        fail("the update list could not be fetched: " + text.error().text());
        return m_report;
    }
    UpdateList list = parseUpdateList(*text);
    if (!list.refusedName.empty()) {
        fail("the update list names a file outside the Update folder: \"" + list.refusedName + "\"");
        return m_report;
    }

    bool updateNeeded = false;
    for (const ListedFile& file : list.files) {
        if (installedDigest(file.name) == file.digest)
            continue;
        updateNeeded = true;
        if (auto backedUp = backUpOnce(); !backedUp) {
            fail("the engine files could not be backed up: " + backedUp.error().text());
            return m_report;
        }
        progress.showStage(3, stageText(3));
        Fetch fetched = download(file);
        if (fetched == Fetch::Failed)
            return m_report;
        if (fetched == Fetch::TargetNotCreated)
            break; // what was downloaded until here is installed
    }

    if (!updateNeeded) {
        m_report.outcome = UpdateOutcome::UpToDate;
        progress.showStage(5, LocalText("upddl6", "(5/5) Your signature files are up to date..."));
    } else if (m_downloaded.empty()) {
        fail(m_report.reason);
        return m_report;
    } else {
        install();
    }
    finish();
    return m_report;
}

std::string UpdateRun::installedDigest(const std::string& name)
{
    return m_parts.digests.md5OfFile(m_parts.appDir + name).value_or(MissingFileDigest);
}

Result<void> UpdateRun::backUpOnce()
{
    if (m_backupDone)
        return Success {};
    m_parts.progress.showStage(2, stageText(2));
    VZ_TRY(copyFolderFiles(m_parts.appDir, m_parts.appDir + BackupFolder, isBackedUpEngineFile));
    m_backupDone = true;
    return Success {};
}

UpdateRun::Fetch UpdateRun::download(const ListedFile& file)
{
    const std::string url = m_location + "/" + file.name;
    const std::string target = m_parts.appDir + DownloadFolder + file.name;
    // Beside its target, so that the rename never crosses a file system.
    const std::string partial = target + ".part";
    ignoreError(files::remove(partial),
        "a part left by an earlier run goes; a name still taken makes the exclusive create fail, which is reported");

    UpdateProgress& progress = m_parts.progress;
    auto fetched = m_parts.downloader.downloadToNewFile(url, partial, file.size.value_or(MaxDownloadSize),
        [&](std::uint64_t received, std::optional<std::uint64_t> total) { progress.showDownload(file.name, received, total); });
    if (!fetched) {
        ignoreError(files::remove(partial), "a part of a download is of no use");
        if (fetched.error().call == TargetCreateCall) {
            m_report.reason = "the file " + target + " could not be created: " + fetched.error().text();
            progress.showReason(m_report.reason);
            return Fetch::TargetNotCreated;
        }
        fail("the download of " + file.name + " failed: " + fetched.error().text());
        return Fetch::Failed;
    }
    std::optional<std::string> digest = m_parts.digests.md5OfFile(partial);
    if (!digest || !text::equalsIgnoreCase(*digest, file.digest)) {
        ignoreError(files::remove(partial), "a download that is not the listed file is never installed");
        fail("the download of " + file.name + " is not the listed file (MD5 " + digest.value_or("unreadable") + ", listed "
            + file.digest + ")");
        return Fetch::Failed;
    }
    if (auto placed = files::renameReplacing(partial, target); !placed) {
        ignoreError(files::remove(partial), "the download could not be kept");
        fail("the download of " + file.name + " could not be kept: " + placed.error().text());
        return Fetch::Failed;
    }
    m_downloaded.push_back(file.name);
    return Fetch::Done;
}

void UpdateRun::install()
{
    UpdateProgress& progress = m_parts.progress;
    progress.showStage(4, stageText(4));
    m_parts.engine.stop();
    sendToService(service_command::ReleaseEngine);

    std::string copyFailure;
    for (const std::string& name : m_downloaded) {
        auto copied = files::copyFile(m_parts.appDir + DownloadFolder + name, m_parts.appDir + name, files::Overwrite::Yes);
        if (!copied) {
            copyFailure = "the new " + name + " could not be installed: " + copied.error().text();
            break;
        }
        m_report.installed.push_back(name);
    }

    if (copyFailure.empty() && m_parts.engine.start(scan::ShowMessage::No) == 0) {
        m_report.outcome = UpdateOutcome::Installed;
        if (!m_report.reason.empty())
            progress.showReason(m_report.reason);
    } else {
        m_report.outcome = UpdateOutcome::Restored;
        m_report.reason = copyFailure.empty() ? "the engine did not start with the new files" : copyFailure;
        progress.showReason(m_report.reason);
        progress.showStage(4, LocalText("upddlundo", "(4/5) Update failed. Restoring backup..."));
        if (auto restored = copyFolderFiles(m_parts.appDir + BackupFolder, m_parts.appDir, anyFile); !restored) {
            m_report.reason += "; the backup could not be put back wholly: " + restored.error().text();
            progress.showReason(m_report.reason);
        }
        // With its own message when even the backup does not start.
        m_parts.engine.start(scan::ShowMessage::Yes);
    }
    sendToService(service_command::ReloadEngine);
    progress.showStage(5, LocalText("upddl5", "(5/5) Finishing..."));
}

void UpdateRun::sendToService(std::uint32_t code)
{
    // No service window: the service is not running and holds no engine.
    SendServiceCommand(m_parts.windows, code);
    m_parts.progress.processWaitingMessages();
}

void UpdateRun::fail(std::string reason)
{
    m_report.outcome = UpdateOutcome::Failed;
    m_report.reason = std::move(reason);
    m_parts.progress.showReason(m_report.reason);
    m_parts.progress.showStage(5, LocalText("upddl7", "(5/5) Error during download of updates..."));
    m_parts.progress.closeAfter(ProgressCloseDelay);
}

void UpdateRun::finish()
{
    auto written = schedule::writeLastUpdate(m_parts.registry, m_parts.clock.now());
    m_report.lastUpdateWritten = written.ok();
    if (!written)
        m_parts.progress.showReason("\"lastupdate\" could not be written: " + written.error().text());
    m_parts.progress.closeAfter(ProgressCloseDelay);
}

} // namespace

bool isBackedUpEngineFile(std::string_view name)
{
    for (const char* pattern : BackupPatterns) {
        if (matchesStarPattern(pattern, name))
            return true;
    }
    return false;
}

UpdateReport RunSignatureUpdate(SignatureUpdateParts& parts)
{
    return UpdateRun(parts).run();
}

} // namespace vz::update

/*
 * Runs one update of the installed engine definitions and reports how it ended. run() checks the
 * location and the user's right to write the definitions' folder, then gets a candidate. A web
 * location yields it through a signed list and a size- and digest-checked download; a local folder
 * of signature databases yields it by compiling. A candidate must pass acceptable() before
 * install() stops the engines, copies it over the target and restarts them. If the engine does not
 * start, install() goes back to the copy made by backUp(). fail() fills the report and the
 * progress display, and run() finally records the outcome in the registry unless the user may not
 * install.
 */
#include "vodazedad/shell/signature_update.h"

#include "common/engine/definitions_header.h"
#include "common/files.h"
#include "common/lang/local_text.h"
#include "common/paths.h"
#include "common/schedule/database_folder.h"
#include "common/schedule/last_update.h"
#include "common/schedule/update_state.h"
#include "common/text.h"
#include "vodazedad/shell/update_list.h"

#include <optional>

namespace vz::update {

namespace {

// A server that answered with an error is reachable: the connection is not to blame.
UpdateFailure downloadFailure(const Error& error)
{
    // Anything other than a server answer, such as a connection error, counts as a failed
    // download.
    return error.call == ServerAnswerCall ? UpdateFailure::ServerRefused : UpdateFailure::DownloadFailed;
}

std::string stageText(int stage)
{
    // Stage 4 is also the default, so any other number gets the installing text; the stage 5 texts
    // are passed in directly by their callers.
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

std::string dateText(const engine::DefinitionsHeader& header)
{
    // Zero-padded, so month 3 and day 7 show as 03 and 07.
    return text::format("%04d-%02d-%02d", header.year, header.month, header.day);
}

bool isLowerHex(std::string_view digits, std::size_t length)
{
    // Only lowercase hex digits count: a 64-character digest in uppercase is refused, and so is
    // one of 63 characters.
    return digits.size() == length
        && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The new definitions, ready to be checked and installed.
struct Candidate {
    std::string path;      // a file in Update/
    // Empty for a web candidate; install() records it as the origin so a later folder run can tell
    // whether the databases changed.
    std::string builtFrom; // the folder's stamp, for a folder location
};

class UpdateRun {
public:
    explicit UpdateRun(SignatureUpdateParts& parts)
        : m_parts(parts)
    {
    }

    UpdateReport run();

private:
    // nothing: up to date; a failure has been reported by fail().
    std::optional<Candidate> fromFolder();
    std::optional<Candidate> fromWeb();
    bool backUp();
    bool acceptable(const Candidate& candidate);
    void install(const Candidate& candidate);
    void fail(UpdateFailure failure, std::string reason);
    void sendToService(std::uint32_t code);
    std::string downloadPath(std::string_view suffix) const
    {
        return m_parts.appDir + DownloadFolder + engine::DefinitionsFileName + std::string(suffix);
    }

    SignatureUpdateParts& m_parts;
    // The location with trailing slashes trimmed, so appending "/" and a name gives a single
    // separator.
    std::string m_location;
    std::string m_target; // the installed definitions, where the installation's name links to
    // Empty when the installed file's header could not be read; the downgrade checks are then
    // skipped.
    std::optional<engine::DefinitionsHeader> m_installed;
    // Set by fail(); it separates a failure from an up-to-date answer when no candidate comes
    // back.
    bool m_failed = false;
    bool m_recorded = true; // a run by a user who may not install is no try of the machine's
    UpdateReport m_report;
};

UpdateReport UpdateRun::run()
{
    UpdateProgress& progress = m_parts.progress;
    progress.open();
    progress.showStage(1, stageText(1));

    m_location = m_parts.location;
    // A lone "/" keeps its slash, because the size must stay above 1.
    while (m_location.size() > 1 && m_location.back() == '/')
        m_location.pop_back();
    // Follows the installation's name to the real file, so the write check, backup and copy all
    // concern that file.
    m_target = installedDefinitionsTarget(m_parts.appDir);
    // A target with no folder part is checked against "/".
    const std::string folder(paths::folderOf(m_target));
    if (m_location.empty()) {
        fail(UpdateFailure::NoLocation, "no update location is set");
    } else if (!files::mayWrite(folder.empty() ? std::string("/") : folder)) {
        // Not a try of the machine's update: nothing of it is recorded.
        m_recorded = false;
        fail(UpdateFailure::NotAllowed, LocalText("updnotallowed",
            "Only root and the members of the group vodazedad can install new definitions; the guard service updates "
            "them on its schedule."));
    } else {
        // A missing or unreadable installed file leaves m_installed empty and the run goes on.
        auto installed = engine::readDefinitionsHeader(m_parts.appDir + engine::DefinitionsFileName);
        if (installed)
            m_installed = *installed;
        // Both sources return nothing when up to date and also after a failure; m_failed tells the
        // two apart.
        std::optional<Candidate> candidate = schedule::isWebLocation(m_location) ? fromWeb() : fromFolder();
        // A candidate that fails acceptable() is deleted instead of installed.
        if (candidate && acceptable(*candidate))
            install(*candidate);
        else if (candidate)
            ignoreError(files::remove(candidate->path), "refused definitions are never kept for a later install");
        else if (!m_failed) {
            m_report.outcome = UpdateOutcome::UpToDate;
            progress.showStage(5, LocalText("upddl6", "(5/5) Your signature files are up to date..."));
        }
    }

    const LocalDateTime now = m_parts.clock.now();
    // Only UpToDate and Installed count as working; Failed and Restored do not, so "lastupdate" is
    // written only in the first two cases.
    const bool worked = m_report.outcome == UpdateOutcome::UpToDate || m_report.outcome == UpdateOutcome::Installed;
    if (worked && m_recorded) {
        auto written = schedule::writeLastUpdate(m_parts.registry, now);
        m_report.lastUpdateWritten = written.ok();
        if (!written)
            progress.showReason("\"lastupdate\" could not be written: " + written.error().text());
    }
    // The outcome is written for failures too, with !worked marking an error and the report's
    // reason.
    if (m_recorded)
        ignoreError(schedule::writeUpdateOutcome(m_parts.registry, now, !worked, m_report.reason),
            "the outcome is shown and printed; a registry this user may not write only loses the status line");
    progress.closeAfter(ProgressCloseDelay);
    return m_report;
}

std::optional<Candidate> UpdateRun::fromFolder()
{
    auto folder = schedule::readDatabaseFolder(m_location);
    if (!folder) {
        fail(UpdateFailure::LocationUnusable, "the signature database folder " + m_location + " cannot be read: " + folder.error().text());
        return std::nullopt;
    }
    // A readable folder with no databases is refused before any backup or compilation.
    if (folder->databases == 0) {
        fail(UpdateFailure::LocationUnusable, "the folder " + m_location + " holds no signature database (.cvd, .cld, .cud or a plain database): "
            + "is the distribution's signature updater installed and has it run?");
        return std::nullopt;
    }
    const schedule::UpdateState state = schedule::readUpdateState(m_parts.registry);
    // Nothing to do when the installed definitions came from this location with the same folder
    // stamp. Without installed definitions the folder is always compiled.
    if (m_installed && state.definitionsFrom == m_location && state.builtFrom == folder->stamp)
        return std::nullopt; // built from exactly these databases

    if (!backUp())
        return std::nullopt;
    m_parts.progress.showStage(3, LocalText("updcompile", "(3/5) Compiling the signature databases..."));
    // The compiled file goes to Update/ with a .new suffix, which install() later uses to remove
    // it.
    const std::string output = downloadPath(".new");
    ignoreError(files::remove(output), "a file left by an earlier run goes; the compiler writes a new one");
    if (auto compiled = m_parts.compiler.compile(m_location, output); !compiled) {
        ignoreError(files::remove(output), "a part of a compilation is of no use");
        fail(UpdateFailure::CompileFailed, "the signature databases of " + m_location + " could not be compiled: " + compiled.error().detail);
        return std::nullopt;
    }
    return Candidate { output, folder->stamp };
}

std::optional<Candidate> UpdateRun::fromWeb()
{
    const std::string listUrl = m_location + "/" + ListName;
    auto list = m_parts.downloader.fetchText(listUrl, MaxListSize);
    if (!list) {
        fail(downloadFailure(list.error()), "the update list could not be fetched: " + list.error().text());
        return std::nullopt;
    }
    // The signature sits beside the list, under the list's URL plus ".sig".
    auto signature = m_parts.downloader.fetchText(listUrl + ".sig", MaxListSignatureSize);
    if (!signature) {
        fail(UpdateFailure::NotTrusted, "the update list is not signed (" + std::string(ListSignatureName) + " could not be fetched: "
            + signature.error().text() + "); nothing is taken from an unsigned list");
        return std::nullopt;
    }
    // Nothing from the list is used until its signature has been verified.
    if (auto verified = m_parts.signatures.verify(*list, *signature); !verified) {
        fail(UpdateFailure::NotTrusted, "the update list's signature does not hold: " + verified.error().detail);
        return std::nullopt;
    }

    UpdateList parsed = parseUpdateList(*list);
    if (!parsed.refusedName.empty()) {
        fail(UpdateFailure::NotTrusted, "the update list names a file outside the Update folder: \"" + parsed.refusedName + "\"");
        return std::nullopt;
    }
    const ListedFile* definitions = nullptr;
    // Every listed name must be the definitions file, compared without case; if it appears more
    // than once, the last entry is used.
    for (const ListedFile& file : parsed.files) {
        if (!text::equalsIgnoreCase(file.name, engine::DefinitionsFileName)) {
            fail(UpdateFailure::NotTrusted, "the update list names " + file.name
                + ", which is not the definitions file: the update installs definitions only, and the engine's program "
                  "files come from the package manager");
            return std::nullopt;
        }
        definitions = &file;
    }
    if (!definitions) {
        fail(UpdateFailure::NotTrusted, "the update list names no definitions file");
        return std::nullopt;
    }
    // The download below is checked against both the digest and the size, so both must be present
    // and the size within MaxDownloadSize.
    if (!isLowerHex(definitions->sha256, 64) || !definitions->size || *definitions->size > MaxDownloadSize) {
        fail(UpdateFailure::NotTrusted, "the update list gives no SHA-256 digest or no size (at most 1 GiB) for " + definitions->name);
        return std::nullopt;
    }
    // A matching digest of the installed file means nothing to fetch. An unreadable installed file
    // gives no digest and so never matches.
    if (m_parts.digests.sha256OfFile(m_parts.appDir + engine::DefinitionsFileName) == definitions->sha256)
        return std::nullopt;

    if (!backUp())
        return std::nullopt;
    UpdateProgress& progress = m_parts.progress;
    progress.showStage(3, stageText(3));
    const std::string target = downloadPath("");
    // Beside its target, so that the rename never crosses a file system.
    const std::string partial = target + ".part";
    ignoreError(files::remove(partial),
        "a part left by an earlier run goes; a name still taken makes the exclusive create fail, which is reported");
    // The listed size goes to the downloader, and the callback shows each received count with the
    // total when known.
    auto fetched = m_parts.downloader.downloadToNewFile(m_location + "/" + definitions->name, partial, *definitions->size,
        [&](std::uint64_t received, std::optional<std::uint64_t> total) { progress.showDownload(definitions->name, received, total); });
    if (!fetched) {
        ignoreError(files::remove(partial), "a part of a download is of no use");
        fail(downloadFailure(fetched.error()), "the download of " + definitions->name + " failed: " + fetched.error().text());
        return std::nullopt;
    }
    // Size and digest are checked on the file as written; a file of the right size with a
    // different digest is removed and refused.
    auto received = files::status(partial);
    std::optional<std::string> digest = m_parts.digests.sha256OfFile(partial);
    if (!received || received->size != *definitions->size || digest != definitions->sha256) {
        ignoreError(files::remove(partial), "a download that is not the listed file is never installed");
        fail(UpdateFailure::NotTrusted, "the download of " + definitions->name + " is not the listed file (" + std::to_string(received ? received->size : 0)
            + " bytes, SHA-256 " + digest.value_or("unreadable") + "; listed " + std::to_string(*definitions->size) + " bytes, "
            + definitions->sha256 + ")");
        return std::nullopt;
    }
    // Only a complete, matching download takes the target name.
    if (auto placed = files::renameReplacing(partial, target); !placed) {
        ignoreError(files::remove(partial), "the download could not be kept");
        fail(UpdateFailure::NotStored, "the download of " + definitions->name + " could not be kept: " + placed.error().text());
        return std::nullopt;
    }
    return Candidate { target, {} };
}

// Before anything new is fetched: the installed definitions are what a failed install
// goes back to, so without a copy nothing is installed.
bool UpdateRun::backUp()
{
    m_parts.progress.showStage(2, stageText(2));
    // With no installed file there is nothing to go back to, and the run continues without a
    // backup.
    if (!files::exists(m_target))
        return true;
    // Overwrites the previous backup, so only the latest installed definitions are kept there.
    if (auto saved = files::copyFile(m_target, m_parts.appDir + BackupFolder + engine::DefinitionsFileName, files::Overwrite::Yes); !saved) {
        fail(UpdateFailure::NotStored, "the installed definitions could not be backed up: " + saved.error().text());
        return false;
    }
    return true;
}

bool UpdateRun::acceptable(const Candidate& candidate)
{
    auto header = engine::readDefinitionsHeader(candidate.path);
    if (!header) {
        fail(UpdateFailure::DefinitionsRefused, "the new definitions are not a definitions file");
        return false;
    }
    if (header->testOnly()) {
        fail(UpdateFailure::DefinitionsRefused, "the new definitions hold only the built-in test signatures: they would protect against nothing real");
        return false;
    }
    // A candidate dated earlier than the installed file is refused; an equal date passes.
    if (m_installed && header->dateNumber() < m_installed->dateNumber()) {
        fail(UpdateFailure::DefinitionsRefused, "the new definitions (" + dateText(*header) + ") are older than the installed ones (" + dateText(*m_installed)
            + "): a downgrade is never installed");
        return false;
    }
    // The limit is the installed count divided by DowngradeDivisor (integer division). The check
    // is skipped when the installed set holds only the test signatures.
    if (m_installed && !m_installed->testOnly() && header->signatures < m_installed->signatures / DowngradeDivisor) {
        fail(UpdateFailure::DefinitionsRefused, "the new definitions hold " + std::to_string(header->signatures) + " signatures, far fewer than the "
            + std::to_string(m_installed->signatures) + " installed: taken for a downgrade, not installed");
        return false;
    }
    // Last and most costly: the engine tries loading the candidate.
    auto loaded = m_parts.trial.load(candidate.path);
    if (!loaded) {
        fail(UpdateFailure::DefinitionsRefused, "the engine does not start with the new definitions (answer " + std::to_string(loaded.error().code) + ")");
        return false;
    }
    return true;
}

void UpdateRun::install(const Candidate& candidate)
{
    UpdateProgress& progress = m_parts.progress;
    const std::string& target = m_target;
    const std::string backup = m_parts.appDir + BackupFolder + engine::DefinitionsFileName;

    progress.showStage(4, stageText(4));
    // The service keeps testing with its engine until the new one has loaded.
    sendToService(service_command::ReleaseEngine);
    // Without a local engine, only the copy has to succeed.
    if (m_parts.engine)
        m_parts.engine->stop();
    auto copied = files::copyFile(candidate.path, target, files::Overwrite::Yes);
    // A compiled .new candidate is removed whether or not the copy worked; a web candidate stays
    // in Update/.
    if (text::endsWithIgnoreCase(candidate.path, ".new"))
        ignoreError(files::remove(candidate.path), "a compiled file is installed by a copy; its original only takes room");
    // start() must return 0. A successful copy followed by a non-zero start takes the restore path
    // below.
    const bool started = copied && (!m_parts.engine || m_parts.engine->start(scan::ShowMessage::No) == 0);
    if (started) {
        m_report.outcome = UpdateOutcome::Installed;
        m_report.installed.push_back(engine::DefinitionsFileName);
        ignoreError(schedule::writeDefinitionsOrigin(m_parts.registry, m_location, candidate.builtFrom),
            "the origin only feeds the Main Screen; without it the next folder update compiles once more");
        sendToService(service_command::ReloadEngine);
        progress.showStage(5, LocalText("upddl5", "(5/5) Finishing..."));
        return;
    }

    m_report.outcome = UpdateOutcome::Restored;
    m_report.reason = copied ? "the engine did not start with the new definitions"
                             : "the new definitions could not be installed: " + copied.error().text();
    progress.showReason(m_report.reason);
    progress.showStage(4, LocalText("upddlundo", "(4/5) Update failed. Restoring backup..."));
    // Only an existing backup is copied back over the target.
    if (files::exists(backup)) {
        if (auto restored = files::copyFile(backup, target, files::Overwrite::Yes); !restored) {
            m_report.reason += "; the backup could not be put back: " + restored.error().text();
            progress.showReason(m_report.reason);
        }
    }
    // With its own message when even the backup does not start.
    if (m_parts.engine)
        m_parts.engine->start(scan::ShowMessage::Yes);
    // The service reloads in both outcomes, with either the new definitions or the restored ones
    // in place.
    sendToService(service_command::ReloadEngine);
    // Restored still carries a failure, so run() does not count it as working.
    m_report.failure = UpdateFailure::NotInstalled;
    progress.showFailure(UpdateFailure::NotInstalled);
    progress.showStage(5, LocalText("upddl7", "(5/5) Error during download of updates..."));
}

void UpdateRun::sendToService(std::uint32_t code)
{
    // No service window: the service is not running and holds no engine.
    SendServiceCommand(m_parts.windows, code);
    // Lets waiting window messages be handled after each command.
    m_parts.progress.processWaitingMessages();
}

void UpdateRun::fail(UpdateFailure failure, std::string reason)
{
    // Each call overwrites the report, so the last failure is the one reported; m_failed stays
    // set.
    m_failed = true;
    m_report.outcome = UpdateOutcome::Failed;
    m_report.failure = failure;
    m_report.reason = std::move(reason);
    m_parts.progress.showReason(m_report.reason);
    m_parts.progress.showFailure(failure);
    m_parts.progress.showStage(5, LocalText("upddl7", "(5/5) Error during download of updates..."));
}

} // namespace

std::string installedDefinitionsTarget(const std::string& appDir)
{
    // A relative link target is taken relative to appDir and an absolute one as is. A name that is
    // no link, or whose target is empty, is itself the target. A link to "defs/x" gives appDir +
    // "defs/x".
    const std::string name = appDir + engine::DefinitionsFileName;
    std::optional<std::string> target = files::linkTarget(name);
    if (!target || target->empty())
        return name;
    if (target->front() == '/')
        return *target;
    return appDir + *target;
}

UpdateReport RunSignatureUpdate(SignatureUpdateParts& parts)
{
    // Each call uses a fresh UpdateRun, so no state carries from one update to the next.
    return UpdateRun(parts).run();
}

} // namespace vz::update

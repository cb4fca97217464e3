#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/service_command.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/update_ports.h"
#include "vodazedad/shell/update_failure.h"
#include "vodazedad/shell/update_progress.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vz::update {

// The folders of the installation folder the update uses; it never creates them.
inline constexpr const char* BackupFolder = "Backup/";
inline constexpr const char* DownloadFolder = "Update/";
inline constexpr const char* ListName = "update.ini";
// The public keys whose signatures on an update list the installation trusts.
inline constexpr const char* KeysFolder = "keys/";
// The installation's definitions compiler, for a folder of signature databases.
inline constexpr const char* CompilerProgram = "vodazedad-vdf";
inline constexpr std::size_t MaxListSize = 1 << 20;
// A definitions file is never larger (the engine refuses one that declares more).
inline constexpr std::uint64_t MaxDownloadSize = std::uint64_t(1) << 30;
// After a run that worked; the window stays after a failure until it is closed.
inline constexpr std::chrono::milliseconds ProgressCloseDelay { 3000 };
// New definitions with fewer than this share of the installed signatures are taken
// for a downgrade (a database lost, a wrong file), not for an update.
inline constexpr std::uint32_t DowngradeDivisor = 2;

enum class UpdateOutcome {
    UpToDate,  // the installed definitions are the newest the location has
    Installed, // new definitions installed and the engine started with them
    Restored,  // the engine did not start with the new definitions: the backup is back
    Failed,    // nothing installed; the reason says why
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::Failed;
    std::vector<std::string> installed; // names copied into the installation folder
    std::string reason;                 // why it failed or was restored; empty otherwise
    std::optional<UpdateFailure> failure; // its kind, for the user's words
    bool lastUpdateWritten = false;
};

// What one run of the signature update works with.
struct SignatureUpdateParts {
    std::string appDir;   // the installation folder, ending with "/"
    // The update location (schedule::updateLocation): a folder of signature databases
    // or the web address of an update folder.
    std::string location;
    Downloader& downloader;
    FileDigests& digests;
    ListSignatures& signatures; // the keys this installation trusts
    DefinitionsCompiler& compiler;
    DefinitionsTrial& trial;
    UpdateProgress& progress;
    // This program's engine, started again with the new definitions; null for a
    // program that holds none (the command-line update).
    scan::EngineSession* engine;
    WindowChannel& windows;      // the guard service's window (commands 6 and 7)
    Registry& registry;          // the schedule table's key: "lastupdate" and the outcome
    const Clock& clock;
};

// Brings the installation's definitions up to the update location.
//
// A folder of signature databases is compiled into new definitions when one of its
// databases changed since the installed definitions were built from it. A web
// location's list must be signed by a trusted key, may name nothing but the
// definitions file, and gives its SHA-256 and size; the download is cut off past that
// size. Either way the new file is test-loaded by an engine and refused when it does
// not load, is older than the installed definitions, holds only the test signatures or
// far fewer signatures than the installed ones. Then the installed file is backed up,
// replaced in one step (where its link points, when it is one), this program's engine
// and the guard service's are switched over, and the backup is put back when the
// engine no longer starts. "lastupdate" is written only after an update that worked;
// every run's end, and why it failed, is kept in the schedule key (update_state.h).
UpdateReport RunSignatureUpdate(SignatureUpdateParts& parts);

// Where the installed definitions really are: the file the installation folder's name
// links to when it is a link (an installation keeps them with its variable data), else
// that name itself.
std::string installedDefinitionsTarget(const std::string& appDir);

} // namespace vz::update

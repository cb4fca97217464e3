#pragma once

#include "common/date_time.h"
#include "common/registry.h"
#include "common/service_command.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/update_ports.h"
#include "vodazedad/shell/update_progress.h"

#include <chrono>
#include <string>
#include <vector>

namespace vz::update {

// The folders of the installation folder the update uses; it never creates them.
inline constexpr const char* BackupFolder = "Backup/";
inline constexpr const char* DownloadFolder = "Update/";
inline constexpr const char* ListName = "update.ini";
// The engine files copied into Backup/ before the first download of a run.
inline constexpr const char* BackupPatterns[] = { "*.VDF", "SAV*.DLL", "AV*.DLL" };
// The digest of a file that cannot be read; it never matches a listed digest.
inline constexpr const char* MissingFileDigest = "FILENOTFOUND";
inline constexpr std::size_t MaxListSize = 1 << 20;
// A definitions file is never larger (the engine refuses one that declares more).
inline constexpr std::uint64_t MaxDownloadSize = std::uint64_t(1) << 30;
inline constexpr std::chrono::milliseconds ProgressCloseDelay { 3000 };

enum class UpdateOutcome {
    UpToDate,   // every listed digest matched: nothing downloaded
    Installed,  // new files installed and the engine started with them
    Restored,   // the engine did not start with the new files: the backup is back
    Failed,     // nothing installed (download, list or backup failed)
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::Failed;
    std::vector<std::string> installed; // names copied into the installation folder
    std::string reason;                 // why it failed or was restored; empty otherwise
    bool lastUpdateWritten = false;
};

// What one run of the signature update works with.
struct SignatureUpdateParts {
    std::string appDir;   // the installation folder, ending with "/"
    std::string location; // Settings SigPath: the web address of the update folder
    Downloader& downloader;
    FileDigests& digests;
    UpdateProgress& progress;
    scan::EngineSession& engine; // this program's engine
    WindowChannel& windows;      // the guard service's window (commands 6 and 7)
    Registry& registry;          // the schedule table's key, for "lastupdate"
    const Clock& clock;
};

// Brings the engine files of the installation folder up to the update folder's list:
// downloads every listed file whose installed copy has another digest, keeps a copy of
// the engine files in Backup/ first, installs the downloads while both programs' engines
// are stopped, and puts the backup back when the engine no longer starts.
//
// A download is written under a temporary name beside its target in Update/ and kept
// only when its digest is the listed one (letters in any case), so a cut transfer never
// reaches the installation folder. Only what this run downloaded and checked is
// installed. A list naming a file outside Update/ is refused as a whole.
UpdateReport RunSignatureUpdate(SignatureUpdateParts& parts);

// "*.VDF", "SAV*.DLL", "AV*.DLL" against a file name, letters in any case.
bool isBackedUpEngineFile(std::string_view name);

} // namespace vz::update

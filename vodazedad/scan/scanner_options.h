#pragma once

#include "vodazedad/scan/engine_limits.h"
#include "vodazedad/scan/exclusion_patterns.h"
#include "vodazedad/scan/scan_listing.h"
#include "vodazedad/scan/scan_targets.h"

#include <optional>
#include <string>
#include <vector>

namespace vz::scan {

// What the command-line scanner was asked to do.
struct ScannerOptions {
    enum class Kind { Paths, Command, Memory, Help, Version, StandardInput };
    Kind kind = Kind::Paths;
    ScanCommand command = ScanCommand::Folder; // for Kind::Command
    std::vector<std::string> paths;            // for Kind::Paths
    std::optional<int> action;                 // --action overrides Options Action
    Listing listing = Listing::All;            // -i/--infected, --quiet
    bool summary = true;                       // --no-summary
    bool json = false;                         // --json
    ExclusionPatterns exclusions;              // --exclude, --exclude-dir
    std::vector<std::string> fileLists;        // -f/--file-list: files naming targets, one a line
    std::string logFile;                       // -l/--log: the listing and summary appended there too
    bool bell = false;                         // --bell: a bell on standard error per infection
    std::string moveTo;                        // --move: infected files moved into this folder
    std::string copyTo;                        // --copy: infected files copied into this folder
    EngineLimits limits;                       // --max-filesize, --max-scansize, for this run
    bool crossFileSystems = true;              // --cross-fs
    // --follow-dir-symlinks, --follow-file-symlinks: 0 never, 1 only links named as
    // targets, 2 also links met in folders.
    int followFolderLinks = 1;
    int followFileLinks = 1;
    bool allMatch = false;                     // -a/--allmatch: accepted, see the usage
    bool detectPua = false;                    // --detect-pua: accepted, see the usage
};

// Parses the arguments (without the program name). An error says what is wrong.
struct ParsedScannerOptions {
    std::optional<ScannerOptions> options;
    std::string error;
};
ParsedScannerOptions parseScannerOptions(const std::vector<std::string>& arguments);

std::string scannerUsage();

// What decides the scanner's exit status.
struct ScanVerdict {
    long infections = 0;
    long warnings = 0;          // errors and warnings on files
    bool aborted = false;       // Ctrl-C or SIGTERM
    long recordsNotWritten = 0;
    long missingTargets = 0;
};

// 1 when infections were found; else 2 when the scan was stopped, a file could not be
// tested, a record could not be written or a target was missing; else 0.
int scannerExitStatus(const ScanVerdict& verdict);

} // namespace vz::scan

#pragma once

#include "common/result.h"

#include <string_view>

// What the quarantine manager does to the files of the quarantine: move one back to
// where it was found, or delete it for good. Declared here in the logic's words; the
// Linux adapter is platform/quarantine/ (LinuxQuarantineFiles).
namespace vz::records {

// Why a quarantined file was not moved back. Each leaves the file in the quarantine.
enum class RestoreProblem {
    None,
    FileMissing,     // the quarantine holds no file of that name
    NotAFile,        // the quarantine's entry of that name is a link, folder or device
    FormerPathTaken, // a file, folder or link stands at the former path now
    FolderMissing,   // a folder on the way to the former path no longer exists
    LinkOnTheWay,    // a folder on the way is now a symbolic link or no folder at all
    AccessDenied,    // the user may not write the former folder or the quarantine
    Failed,          // anything else (a full disk, an I/O error, a path no quarantine wrote)
};

struct [[nodiscard]] RestoreResult {
    RestoreProblem problem = RestoreProblem::None;
    Error error; // the failing call, when there is a problem

    bool ok() const { return problem == RestoreProblem::None; }
    static RestoreResult restored() { return {}; }
    static RestoreResult refused(RestoreProblem problem, Error error) { return { problem, std::move(error) }; }
};

// What a deletion found.
enum class Removal {
    Deleted,
    WasNotThere, // the quarantine folder holds no entry of that name
};

class QuarantineFiles {
public:
    virtual ~QuarantineFiles() = default;

    // Moves `fileName` of the quarantine folder back to `formerPath`, with the rights
    // of the user who asks and nothing more. The former path's folders are taken as
    // they are now, one by one from "/", never through a symbolic link; nothing that
    // stands at the former path is replaced; across file systems the file is copied,
    // and only a complete copy removes it from the quarantine. The restored file gets
    // the read, write and run bits it had when it was quarantined (its mode file beside
    // it, `common/records/quarantine_mode.h`), never set-user-ID, set-group-ID or
    // sticky; 0600 when that is not known or may not be given. The mode file goes with
    // the item, here and in `remove`.
    virtual RestoreResult restore(std::string_view quarantineFolder, std::string_view fileName, std::string_view formerPath) = 0;

    // Deletes `fileName` of the quarantine folder for good. A quarantine folder that
    // cannot be opened is an error, never "was not there".
    virtual Result<Removal> remove(std::string_view quarantineFolder, std::string_view fileName) = 0;
};

} // namespace vz::records

#pragma once

#include <string>

namespace vz::update {

// Why a signature update failed, in the kinds a user can act on. The run's reason
// keeps the technical detail (for the log, the tooltip and the details line).
enum class UpdateFailure {
    NoLocation,         // no update location is set
    NotAllowed,         // this user may not install definitions
    LocationUnusable,   // the database folder cannot be read or holds no databases
    CompileFailed,      // the folder's databases could not be compiled
    DownloadFailed,     // the update list or the definitions could not be downloaded
    ServerRefused,      // the server answered with an error (404, 500, ...): it is there
    NotTrusted,         // the list or the download failed a check of its origin or content
    NotStored,          // the backup or the download could not be written here
    DefinitionsRefused, // the new definitions are damaged, older, test-only or far fewer
    NotInstalled,       // installed but the engine did not start: the backup is back
};

// What the progress window says for the failure, in the current language.
std::string updateFailureText(UpdateFailure failure);

} // namespace vz::update

/*
 * Turns each kind of update failure into the sentence the progress window shows. The sentence is
 * looked up by a text key in the current language, with the English sentence as the fallback when
 * the language has no entry.
 */
#include "vodazedad/shell/update_failure.h"

#include "common/lang/local_text.h"

namespace vz::update {

std::string updateFailureText(UpdateFailure failure)
{
    // Each kind has its own key, except that NotInstalled uses "updfailrestored", since in that
    // case the backup has already been put back.
    switch (failure) {
    case UpdateFailure::NoLocation:
        return LocalText("updfailnolocation", "No update location is set. An administrator can set one in Preferences.");
    case UpdateFailure::NotAllowed:
        return LocalText("updnotallowed",
            "Only root and the members of the group vodazedad can install new definitions; the guard service updates "
            "them on its schedule.");
    case UpdateFailure::LocationUnusable:
        return LocalText("updfaillocation",
            "The update location could not be read or holds no signature files. Check the update location in Preferences.");
    case UpdateFailure::CompileFailed:
        return LocalText("updfailcompile", "The signature files of the update location could not be prepared for use.");
    case UpdateFailure::DownloadFailed:
        return LocalText("updfaildownload",
            "The update could not be downloaded. Check the internet connection and try again later.");
    case UpdateFailure::ServerRefused:
        return LocalText("updfailserver",
            "The update server answered, but did not hand out the update. Check the update location in Preferences, or try "
            "again later.");
    // This one covers a failed origin or content check on either the list or the download, which
    // is why it assures the user that the current signatures stay.
    case UpdateFailure::NotTrusted:
        return LocalText("updfailnottrusted",
            "The update could not be verified and was not installed. Your current signatures stay in use.");
    case UpdateFailure::NotStored:
        return LocalText("updfailnotstored", "The update could not be saved on this computer. Is the disk full?");
    case UpdateFailure::DefinitionsRefused:
        return LocalText("updfailrefused",
            "The new signatures are damaged or older than the installed ones and were not installed. Your current "
            "signatures stay in use.");
    case UpdateFailure::NotInstalled:
        return LocalText("updfailrestored",
            "The new signatures could not be started, so the previous signatures were put back.");
    }
    // An enum value outside the listed kinds, which can come from a cast, falls back to the
    // download-failure text and key.
    return LocalText("updfaildownload",
        "The update could not be downloaded. Check the internet connection and try again later.");
}

} // namespace vz::update

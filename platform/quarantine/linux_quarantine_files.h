#pragma once

#include "vodazedad/records/quarantine_files.h"

namespace vz::platform {

// The quarantine's files on Linux, moved and deleted by the process of the user who
// asks, with that user's rights and nothing more. Every step goes through descriptors:
// the quarantined file is held open (O_PATH, O_NOFOLLOW) from the quarantine folder,
// the former path's folders are opened one by one from "/" with O_NOFOLLOW |
// O_DIRECTORY, the file goes in with renameat2(RENAME_NOREPLACE) (or, across file
// systems, a copy created with O_EXCL | O_NOFOLLOW, after which the quarantine's entry
// is unlinked only while it still is the held file), and its mode is set with fchmod:
// 0600 while it leaves, then the mode recorded beside it ("AV<n>.QRT.mode") without
// set-user-ID, set-group-ID and sticky. The mode file goes with its item.
class LinuxQuarantineFiles final : public records::QuarantineFiles {
public:
    records::RestoreResult restore(std::string_view quarantineFolder, std::string_view fileName, std::string_view formerPath) override;
    Result<records::Removal> remove(std::string_view quarantineFolder, std::string_view fileName) override;
};

} // namespace vz::platform

#pragma once

#include <cstdint>
#include <sys/types.h>

namespace vz::keeping {

// Who may change a file, as its status tells: a remembered verdict ("clean", "of a kind
// not examined") may answer an open only while no process could have changed what it
// rests on. A file only root can write keeps its content until root changes it; any
// other file can be changed without a trace a verdict could be checked against (a
// shared writable mapping, asynchronous and polled writes move no stamp and clear no
// kernel note), so its verdict is never remembered.
struct Ownership {
    uid_t owner = 0;
    mode_t mode = 0;
};

// Only root can write the content of a regular file owned by root that neither its
// group nor others may write. The group bits also bound an access list's named users
// and groups (they are its mask), so an access list that lets a user write shows here.
bool onlyRootWrites(const Ownership& file);

// Only root can give the file another name in its folder, or put another file in its
// place there: a folder owned by root that neither its group nor others may write, or
// a sticky one (where only a file's owner renames it) for a file owned by root.
bool onlyRootRenames(const Ownership& file, const Ownership& folder);

// File systems whose files are their own: inode numbers and ownership kept by the file
// system itself, every write through it moving the change time. Elsewhere content can
// change with no write through the file system (FUSE and network file systems report
// what a server says; FAT, exFAT and NTFS number inodes by position on a medium that
// another can take the place of; an overlay's lower layer changes beneath it), and
// ownership may be a mount option.
bool keepsOwnFiles(std::uint64_t statfsType);

} // namespace vz::keeping

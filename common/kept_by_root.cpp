/*
 * Judges from an owner, a mode and a file system type whether only root can change a file's
 * content or its place in its folder.
 */
#include "common/kept_by_root.h"

#include <sys/stat.h>

namespace vz::keeping {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

} // namespace

bool onlyRootWrites(const Ownership& file)
{
    return S_ISREG(file.mode) && file.owner == 0 && (file.mode & kOthersWrite) == 0;
}

bool onlyRootRenames(const Ownership& file, const Ownership& folder)
{
    // A sticky folder that others may write still leaves a root-owned file to root alone: mode
    // 01777 with file owner 0 gives true, and with owner 1000 gives false.
    if (!S_ISDIR(folder.mode) || folder.owner != 0)
        return false;
    if ((folder.mode & kOthersWrite) == 0)
        return true;
    return (folder.mode & S_ISVTX) != 0 && file.owner == 0;
}

bool keepsOwnFiles(std::uint64_t statfsType)
{
    switch (statfsType) {
    case 0xEF53u:     // ext2, ext3, ext4
    case 0x58465342u: // xfs
    case 0x9123683Eu: // btrfs
    case 0xF2F52010u: // f2fs
    case 0x2FC12FC1u: // zfs
    case 0x01021994u: // tmpfs
        return true;
    default:
        return false;
    }
}

} // namespace vz::keeping

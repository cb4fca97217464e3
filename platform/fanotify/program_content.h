#pragma once

struct stat;

namespace vz::platform {

// True when the open file `fd` is a regular file that starts with an ELF header (a
// program or shared library). Only regular files are read: reading a device or a pipe
// could take bytes meant for the program that opened it. Reads with pread, so the
// descriptor's offset stays where it was.
bool startsLikeProgram(int fd);
// The same for a descriptor whose status the caller has just read.
bool startsLikeProgram(int fd, const struct stat& status);

} // namespace vz::platform

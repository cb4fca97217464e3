#pragma once

namespace vz::platform {

// True when the open file `fd` is a regular file that starts with an ELF header (a
// program or shared library). Only regular files are read: reading a device or a pipe
// could take bytes meant for the program that opened it. Reads with pread, so the
// descriptor's offset stays where it was.
bool startsLikeProgram(int fd);

} // namespace vz::platform

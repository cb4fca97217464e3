#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vz::platform {

// The guard driver finds the process image name inside the platform's process object
// by looking for "System" in the object of the process its start runs in. Linux has no
// such object, so it is made up: a block with the command name at a fixed place.
inline constexpr std::size_t kProcessObjectSize = 0x200;
inline constexpr std::size_t kProcessImageNameOffset = 0x174;

// A process object naming `imageName` (cut to the 15 characters the kernel keeps).
std::vector<std::uint8_t> makeProcessObject(std::string_view imageName);

// The object of the process the driver starts in: it names "System".
std::vector<std::uint8_t> startProcessObject();

// The command name of a process (/proc/<pid>/comm without its line end); empty when
// the process has gone.
std::string_view readCommandName(std::int32_t pid, char (&buffer)[32]);

} // namespace vz::platform

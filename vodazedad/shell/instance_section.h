#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vz {

// The single-instance section of one user (260 bytes): the running instance's main
// window handle at offset 0 (0 when none) and the command line of the most recent
// second start at offset 4 (256 bytes, zero-terminated). Every program of the user may
// write it, so whatever is read from it is checked like any outside input.
class InstanceSection {
public:
    static constexpr std::size_t Size = 260;
    static constexpr std::size_t CommandLineBytes = 256;

    virtual ~InstanceSection() = default;
    virtual std::uint32_t windowHandle() const = 0;
    virtual void setWindowHandle(std::uint32_t handle) = 0;
    // At most 255 bytes, up to the first zero byte.
    virtual std::string commandLine() const = 0;
    // Cut to 255 bytes (never inside a UTF-8 character) and zero-terminated.
    virtual void setCommandLine(std::string_view text) = 0;
};

// The longest start of `text` that fits the section's command line, cut only between
// UTF-8 characters.
std::string fitCommandLine(std::string_view text);

} // namespace vz

namespace vz {

// The title of the endpoint of the main window whose handle is `handle`: a window
// handle is found again by this title.
std::string windowTitleOfHandle(std::uint32_t handle);

// What a second start sends the running window's endpoint as data: a probe (empty,
// answered 1 by a live window) or the wish to come to the front.
inline constexpr std::string_view BringToFrontRequest = "front";

} // namespace vz

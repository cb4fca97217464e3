/*
 * Fits text into the section's command line and names window endpoints by handle.
 */
#include "vodazedad/shell/instance_section.h"

#include "common/text.h"

namespace vz {

std::string fitCommandLine(std::string_view text)
{
    constexpr std::size_t max = InstanceSection::CommandLineBytes - 1;
    if (text.size() <= max)
        return std::string(text);
    return std::string(text::truncateUtf8(text, max));
}

} // namespace vz

namespace vz {

std::string windowTitleOfHandle(std::uint32_t handle)
{
    // The handle becomes eight lowercase hex digits, so 255 gives "vodazedad-window-000000ff".
    return text::format("vodazedad-window-%08x", handle);
}

} // namespace vz

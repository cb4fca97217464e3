#pragma once

#include <cstdint>
#include <optional>

namespace vz::service {

// Whose a running process is: the user an alert about its open goes to.
class ProcessUsers {
public:
    virtual ~ProcessUsers() = default;
    // The real user id of the process, or nothing when it is gone or unknown.
    virtual std::optional<std::uint32_t> userOf(std::int32_t pid) const = 0;
};

} // namespace vz::service

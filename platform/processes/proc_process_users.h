#pragma once

#include "service/session/process_users.h"

#include <string>

namespace vz::platform {

// The real user id from the "Uid:" line of /proc/<pid>/status.
class ProcProcessUsers final : public service::ProcessUsers {
public:
    explicit ProcProcessUsers(std::string procFolder = "/proc") : m_proc(std::move(procFolder)) {}
    std::optional<std::uint32_t> userOf(std::int32_t pid) const override;

private:
    std::string m_proc;
};

} // namespace vz::platform

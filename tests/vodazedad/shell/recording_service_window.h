#pragma once

#include "common/date_time.h"
#include "common/service_command.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vz::test {

// The service commands sent to the guard service's window, as it would have got them.
class RecordingServiceWindow final : public WindowChannel {
public:
    std::optional<std::uint32_t> sendCopyData(std::string_view title, const std::vector<std::uint8_t>& data) override
    {
        if (title != ServiceWindowTitle)
            return std::nullopt;
        if (auto command = ServiceCommand::decode(data.data(), data.size()))
            codes.push_back(command->code);
        return 0u;
    }
    bool postCommand(std::string_view, std::uint32_t) override { return false; }
    std::vector<std::uint32_t> codes;
};

// A clock standing still at `at` (a Saturday).
class StoppedClock final : public Clock {
public:
    LocalDateTime now() const override { return at; }
    std::uint64_t tickMs() const override { return 0; }
    LocalDateTime at { 2026, 3, 14, 9, 26, 53, 6 };
};

} // namespace vz::test

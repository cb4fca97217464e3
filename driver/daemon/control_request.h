#pragma once

#include "driver/kernel_port.h"

#include <cstdint>
#include <vector>

namespace vz::daemon {

// A request of the control device's client as the driver's dispatch takes it: the
// open and close of the device, and device-control calls with their buffers laid out
// as the code's transfer method says (buffered codes share one buffer for input and
// output; the others have two).
class ControlRequest final : public driver::Request {
public:
    static ControlRequest open();
    static ControlRequest close();
    static ControlRequest deviceControl(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputLength);

    driver::MajorFunction majorFunction() const override { return m_major; }
    driver::FileObject* fileObject() override { return nullptr; }
    std::uint32_t createOptions() const override { return 0; }
    driver::ProcessObject requestingProcess() const override { return {}; }
    std::uint32_t controlCode() const override { return m_code; }
    std::span<std::byte> inputBuffer() override;
    std::span<std::byte> outputBuffer() override;

    // The control device completes every request at once; it never passes one down.
    driver::NtStatus passDown(driver::Device&) override { return driver::STATUS_INVALID_DEVICE_REQUEST; }
    driver::NtStatus passDown(driver::Device&, driver::CompletionRoutine) override { return driver::STATUS_INVALID_DEVICE_REQUEST; }
    void complete(driver::NtStatus status, std::uintptr_t information) override;
    void markPending() override {}
    void setCancelRoutine(driver::CancelRoutine) override {}
    bool clearCancelRoutine() override { return true; }
    void moveToNextLevel(driver::Device&) override {}
    void moveBackLevel() override {}

    driver::NtStatus status() const { return m_status; }
    std::uint32_t information() const { return m_information; }
    // The buffers as the call left them, at the lengths the caller gave.
    std::vector<std::uint8_t> inputBytes() const;
    std::vector<std::uint8_t> outputBytes() const;

private:
    explicit ControlRequest(driver::MajorFunction major) : m_major(major) {}

    driver::MajorFunction m_major;
    std::uint32_t m_code = 0;
    bool m_shared = false;
    std::vector<std::byte> m_input;
    std::vector<std::byte> m_output;
    std::size_t m_inputLength = 0;
    std::size_t m_outputLength = 0;
    driver::NtStatus m_status = driver::STATUS_PENDING;
    std::uint32_t m_information = 0;
};

} // namespace vz::daemon

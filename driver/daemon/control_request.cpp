/*
 * Builds the requests that the driver's dispatch takes for control-device opens, closes and
 * device-control calls. It reads back what the dispatch left. deviceControl copies the caller's
 * input and, by the code's transfer method, sets up one shared buffer or separate input and output
 * buffers. The driver works on views of those buffers at the caller's lengths, and complete
 * records the status and returned count.
 */
#include "driver/daemon/control_request.h"

#include "driver/control_codes.h"

#include <algorithm>
#include <cstring>

namespace vz::daemon {

using namespace vz::driver;

ControlRequest ControlRequest::open()
{
    return ControlRequest(MajorFunction::Create);
}

ControlRequest ControlRequest::close()
{
    return ControlRequest(MajorFunction::Close);
}

ControlRequest ControlRequest::deviceControl(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputLength)
{
    ControlRequest request(MajorFunction::DeviceControl);
    request.m_code = code;
    request.m_inputLength = input.size();
    request.m_outputLength = outputLength;
    // Only METHOD_NEITHER codes get two buffers; every other method shares one.
    request.m_shared = controlCodeMethod(code) != METHOD_NEITHER;
    // The one system buffer of a buffered code is as long as the longer of the two.
    request.m_input.resize(request.m_shared ? std::max(input.size(), std::size_t { outputLength }) : input.size());
    if (!input.empty())
        std::memcpy(request.m_input.data(), input.data(), input.size());
    if (!request.m_shared)
        request.m_output.resize(outputLength);
    return request;
}

std::span<std::byte> ControlRequest::inputBuffer()
{
    // With a buffered code, 8 input and 256 output bytes, both views start on one 256-byte buffer,
    // so output the driver writes overwrites the input.
    return std::span(m_input.data(), m_inputLength);
}

std::span<std::byte> ControlRequest::outputBuffer()
{
    if (m_shared)
        return std::span(m_input.data(), m_outputLength);
    return std::span(m_output.data(), m_outputLength);
}

void ControlRequest::complete(NtStatus status, std::uintptr_t information)
{
    m_status = status;
    // Only the low 32 bits of the count are kept.
    m_information = static_cast<std::uint32_t>(information);
}

std::vector<std::uint8_t> ControlRequest::inputBytes() const
{
    std::vector<std::uint8_t> bytes(m_inputLength);
    if (m_inputLength != 0)
        std::memcpy(bytes.data(), m_input.data(), m_inputLength);
    return bytes;
}

std::vector<std::uint8_t> ControlRequest::outputBytes() const
{
    const std::vector<std::byte>& source = m_shared ? m_input : m_output;
    std::vector<std::uint8_t> bytes(m_outputLength);
    if (m_outputLength != 0)
        std::memcpy(bytes.data(), source.data(), m_outputLength);
    return bytes;
}

} // namespace vz::daemon

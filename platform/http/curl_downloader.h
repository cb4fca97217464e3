#pragma once

#include "vodazedad/shell/update_ports.h"

#include <chrono>

namespace vz::platform {

// Bounds of one transfer. A connection that cannot be made in `connect`, or a transfer
// that moves fewer than `stallBytesPerSecond` on average over `stall`, is given up (a
// server trickling a byte a second ties up no update); `whole` bounds a whole file (a
// large definitions file on a slow line still fits).
struct DownloadLimits {
    std::chrono::seconds connect { 30 };
    std::chrono::seconds stall { 60 };
    long stallBytesPerSecond = 1024;
    std::chrono::seconds whole { 3600 };
    long maxRedirects = 5;
};

// The signature update's internet client on libcurl: user agent "QelAVSession", HTTP
// and HTTPS only (also after a redirect), certificates checked against the system's,
// nothing taken from a cache on the way (no-cache request headers), server errors
// (status 400 and above) and cut transfers as failures.
class CurlDownloader final : public update::Downloader {
public:
    explicit CurlDownloader(DownloadLimits limits = {});

    Result<std::string> fetchText(const std::string& url, std::size_t maxBytes) override;
    Result<void> downloadToNewFile(const std::string& url, const std::string& target, std::uint64_t maxBytes,
        const update::DownloadProgress& progress) override;

private:
    DownloadLimits m_limits;
};

} // namespace vz::platform

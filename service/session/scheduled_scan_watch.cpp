/*
 * Watches the scan log for the end of a scheduled scan. started() records the log's size and the
 * report paths it already lists. Each check() before the deadline rereads the log only when its
 * size has changed, and returns the first folder-scan entry whose report path is new, with the
 * files count taken from that report. Every file is sized through readableSize first, so only
 * regular files up to MaxRecordFile are parsed.
 */
#include "service/session/scheduled_scan_watch.h"

#include "common/records/scan_log.h"
#include "common/records/scan_report.h"

#include <charconv>
#include <filesystem>

namespace vz::service {

std::optional<std::uintmax_t> ScheduledScanWatch::readableSize(const std::string& path) const
{
    // A link, a pipe or a device planted under a record's name would have the agent
    // read what is not a record, or wait forever.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // symlink_status does not follow links, so a link is rejected even when it points at a regular
    // file.
    if (error || !std::filesystem::is_regular_file(status))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > MaxRecordFile)
        return std::nullopt;
    return size;
}

void ScheduledScanWatch::started(std::chrono::steady_clock::time_point now)
{
    m_deadline = now + GiveUpAfter;
    m_before.clear();
    m_lastSize = 0;
    // A missing or rejected log leaves m_before empty and m_lastSize 0, so any scan entry the log
    // later gains counts as the end.
    if (auto size = readableSize(m_location.scanLog())) {
        m_lastSize = *size;
        if (auto entries = records::readScanLog(m_location)) {
            for (const records::ScanLogEntry& entry : *entries)
                m_before.insert(entry.reportPath);
        }
    }
}

std::optional<ScheduledScanEnd> ScheduledScanWatch::check(std::chrono::steady_clock::time_point now)
{
    if (!m_deadline)
        return std::nullopt;
    // Past the deadline the watch ends without a result, and check returns nothing until started
    // is called again.
    if (now >= *m_deadline) {
        m_deadline.reset();
        return std::nullopt;
    }
    // Nothing is read again while the scan log keeps its size.
    const std::optional<std::uintmax_t> size = readableSize(m_location.scanLog());
    if (!size || *size == m_lastSize)
        return std::nullopt;
    m_lastSize = *size;
    auto entries = records::readScanLog(m_location);
    if (!entries)
        return std::nullopt;
    for (const records::ScanLogEntry& entry : *entries) {
        if (!entry.isScan() || entry.scanType() != records::ScanType::Folder || m_before.count(entry.reportPath) != 0)
            continue;
        ScheduledScanEnd end;
        end.infections = entry.infections;
        end.aborted = entry.status() == records::ScanStatus::Aborted;
        if (m_location.isReportPath(entry.reportPath) && readableSize(entry.reportPath)) {
            if (auto report = records::readScanReport(entry.reportPath)) {
                for (const records::ReportRecord& record : *report) {
                    const std::string count = record.code == records::RecordCode::FilesHandled ? record.field(0) : std::string();
                    long files = 0;
                    if (!count.empty() && std::from_chars(count.data(), count.data() + count.size(), files).ec == std::errc())
                        end.filesScanned = files;
                }
            }
        }
        m_deadline.reset();
        return end;
    }
    return std::nullopt;
}

} // namespace vz::service

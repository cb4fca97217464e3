/*
 * Implements the reset and the locked text accessors of the scan job state. The worker zeroes the
 * counters with plain atomic stores, and the three texts are read and written only under
 * `m_mutex`. Getters return copies, so the window thread never holds a reference into a string the
 * worker may replace.
 */
#include "vodazedad/scan/scan_job_state.h"

#include "common/text.h"

namespace vz::scan {

namespace {

// The current file is shown from a 260-byte text.
constexpr std::size_t CurrentFileBytes = 259;

} // namespace

// `activeWorkers` and `scanning` are left as they are. The counters are cleared one store at a
// time, so a reader during a reset may see some already zero and others not yet.
void ScanJobState::reset()
{
    abort = false;
    filesHandled = 0;
    infections = 0;
    warnings = 0;
    overLimits = 0;
    cleaned = 0;
    deletedOrQuarantined = 0;
    fileTotal = 0;
    std::lock_guard lock(m_mutex);
    m_currentFile.clear();
    m_lastVirus.clear();
    m_lastInfectedPath.clear();
}

void ScanJobState::setCurrentFile(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // Keeps at most 259 bytes of the path, which leaves room for a terminator in the 260-byte
    // display text.
    m_currentFile = std::string(text::truncateUtf8(path, CurrentFileBytes));
}

std::string ScanJobState::currentFile() const
{
    std::lock_guard lock(m_mutex);
    return m_currentFile;
}

void ScanJobState::setLastVirus(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_lastVirus = name;
}

std::string ScanJobState::lastVirus() const
{
    std::lock_guard lock(m_mutex);
    return m_lastVirus;
}

void ScanJobState::setLastInfectedPath(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_lastInfectedPath = path;
}

std::string ScanJobState::lastInfectedPath() const
{
    std::lock_guard lock(m_mutex);
    return m_lastInfectedPath;
}

} // namespace vz::scan

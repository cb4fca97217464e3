/*
 * Keeps the names and file identities that opening threads and the service's control calls share,
 * all behind one mutex. fill records an accepted name with its stamp and key, setCurrent adds the
 * issued request's id, opener and file, and the clear, refuse and release calls end the request.
 * Readers get whole copies, so no reader sees a name half written. The file checks compare device,
 * inode and size under the lock, then call the key reader only after the lock is dropped.
 */
#include "driver/request_slots.h"

#include "driver/long_names.h"

namespace vz::driver {

namespace {

// Only ASCII A–Z are folded, so every other byte, including each byte of a multibyte UTF-8 name,
// must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Keeps at most slot - 1 characters so the slot's NUL fits: a 300-character name in the 260 slot
// keeps its first 259.
std::string fitted(std::string_view text, std::size_t slot)
{
    return std::string(text.substr(0, slot - 1));
}

} // namespace

void RequestSlots::fill(std::string_view name, std::string_view processTag, std::optional<ContentStamp> stamp, std::optional<std::string> key)
{
    std::lock_guard lock(m_lock);
    m_lastExamined = fitted(name, kLastExaminedSlot);
    // Both stamps take the same value, so the last-examined check and the request-file check
    // describe one examination; id, pid and file are left to setCurrent.
    m_lastExaminedStamp = stamp;
    m_requestStamp = stamp;
    m_requestKey = std::move(key);
    m_processTag = fitted(processTag, kProcessTagSlot);
    m_requestName = shortenedName(name, kRequestNameLength);
}

void RequestSlots::setCurrent(std::uint32_t requestId, std::uint32_t openerPid, std::shared_ptr<KernelObject> file)
{
    std::lock_guard lock(m_lock);
    m_requestId = requestId;
    m_openerPid = openerPid;
    m_file = std::move(file);
}

RequestSlots::Current RequestSlots::current() const
{
    std::lock_guard lock(m_lock);
    // Copied under one lock, so the five fields always belong to the same request.
    return Current { m_requestName, m_processTag, m_requestId, m_openerPid, m_file };
}

std::string RequestSlots::requestName() const
{
    std::lock_guard lock(m_lock);
    return m_requestName;
}

std::string RequestSlots::processTag() const
{
    std::lock_guard lock(m_lock);
    return m_processTag;
}

std::string RequestSlots::lastExaminedName() const
{
    std::lock_guard lock(m_lock);
    return m_lastExamined;
}

std::string RequestSlots::lastRefusedName() const
{
    std::lock_guard lock(m_lock);
    return m_lastRefused;
}

bool RequestSlots::isLastExamined(std::string_view name, const std::optional<ContentStamp>& stamp) const
{
    std::lock_guard lock(m_lock);
    return equalsIgnoreCase(name, m_lastExamined) && stamp == m_lastExaminedStamp;
}

bool RequestSlots::isLastExamined(std::string_view name) const
{
    std::lock_guard lock(m_lock);
    return equalsIgnoreCase(name, m_lastExamined);
}

bool RequestSlots::isSameFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key, const Known& known) const
{
    // Asked at every open: the inode first, the key (a call into the file system, read
    // outside the lock) only for the same inode of the same size.
    std::optional<std::string> knownKey;
    std::int64_t knownChange = 0;
    {
        std::lock_guard lock(m_lock);
        // The member pointers choose the request pair or the last-refused pair; the reference is
        // valid only while the lock is held, so the values are copied out before unlocking.
        const std::optional<ContentStamp>& knownStamp = this->*known.stamp;
        // A missing stamp on either side, or a different device, inode or size, means another
        // file: a refused file that has grown since is examined again.
        if (!stamp || !knownStamp || stamp->device != knownStamp->device || stamp->inode != knownStamp->inode || stamp->size != knownStamp->size)
            return false;
        knownKey = this->*known.key;
        knownChange = knownStamp->changedNs;
    }
    // A rename moves the change time; the key stays with the file, and an inode number
    // given to a new file comes with another generation.
    if (knownKey)
        return key && key() == knownKey;
    // No key was taken, so the change time must match too: same inode and size with a moved change
    // time gives false.
    return stamp->changedNs == knownChange;
}

bool RequestSlots::isLastRefusedFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key) const
{
    return isSameFile(stamp, key, { &RequestSlots::m_lastRefusedStamp, &RequestSlots::m_lastRefusedKey });
}

bool RequestSlots::isRequestFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key) const
{
    return isSameFile(stamp, key, { &RequestSlots::m_requestStamp, &RequestSlots::m_requestKey });
}

bool RequestSlots::isLastRefused(std::string_view name, const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key) const
{
    {
        std::lock_guard lock(m_lock);
        // Where either side has no stamp, only the name is compared. The lock is dropped before
        // isLastRefusedFile, which takes the same non-recursive mutex again.
        if (!stamp || !m_lastRefusedStamp)
            return equalsIgnoreCase(name, m_lastRefused);
    }
    return isLastRefusedFile(stamp, key);
}

std::optional<ContentStamp> RequestSlots::requestStamp() const
{
    std::lock_guard lock(m_lock);
    return m_requestStamp;
}

std::optional<std::string> RequestSlots::requestKey() const
{
    std::lock_guard lock(m_lock);
    return m_requestKey;
}

void RequestSlots::clearLastExamined()
{
    std::lock_guard lock(m_lock);
    m_lastExamined.clear();
    m_lastExaminedStamp.reset();
}

void RequestSlots::clearRequestName()
{
    std::lock_guard lock(m_lock);
    m_requestName.clear();
    // The stamp and key are kept, so isRequestFile still answers for this file until the next
    // fill.
    m_requestId = 0;
    m_file.reset();
}

void RequestSlots::refuseRequestName()
{
    std::lock_guard lock(m_lock);
    // The request's stamp and key are copied and stay set, so the refused file is recognised by
    // identity under another name.
    m_lastRefused = fitted(m_requestName, kLastRefusedSlot);
    m_lastRefusedStamp = m_requestStamp;
    m_lastRefusedKey = m_requestKey;
    m_requestName.clear();
    m_requestId = 0;
    m_file.reset();
}

void RequestSlots::releaseFile()
{
    std::lock_guard lock(m_lock);
    // Only the file reference is dropped; the name and id stay readable.
    m_file.reset();
}

void RequestSlots::refuseName(std::string_view name, std::optional<ContentStamp> stamp, std::optional<std::string> key)
{
    std::lock_guard lock(m_lock);
    m_lastRefused = fitted(name, kLastRefusedSlot);
    m_lastRefusedStamp = stamp;
    m_lastRefusedKey = std::move(key);
}

} // namespace vz::driver

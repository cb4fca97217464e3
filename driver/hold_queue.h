#pragma once

#include "driver/fast_io.h"
#include "driver/kernel_port.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz::driver {

inline constexpr std::size_t kHoldQueueLimit = 250;
// Opens waiting their turn while another is asked about: one per thread that opens a
// file, so the limit is far beyond any real count; an open beyond it passes.
inline constexpr std::size_t kWaitingLimit = 65536;

// What an open is asked about: the name the service reads, the opener, and the file's
// stamp for remembering it as examined.
struct Examination {
    std::string name;
    std::string processTag;
    std::uint32_t openerPid = 0;
    std::uint32_t options = 0;
    std::optional<ContentStamp> stamp;
    // The file's key (FileObject::fileKey), read with the stamp.
    std::optional<std::string> key;
};

// An open the file system has finished and the driver keeps back.
struct HeldOpen {
    Request* request = nullptr;
    // The LowerDevice of the volume filter device the open came through.
    Device* lowerDevice = nullptr;
    FileObject* file = nullptr;
    IoStatusBlock fileSystemResult;
    // Opens waiting their turn and opens set aside for an answer carry what they are
    // asked about; the request id once they have been asked.
    Examination examination;
    std::uint32_t requestId = 0;
    // The hold worker's count of ticks when the open began to wait.
    std::uint64_t since = 0;
};

// Held opens in arrival order, never more than the limit. An open leaves it either to
// the hold worker or to its cancel routine, never to both: the worker takes an open's
// cancel routine away under the queue's lock, and an open whose routine the platform
// has already taken is set aside for that routine instead.
class HoldQueue {
public:
    explicit HoldQueue(std::size_t limit = kHoldQueueLimit) : m_limit(limit) {}

    // Appends the open and runs `whileQueued` (which gives it the cancel routine) under
    // the lock. False, with nothing done, when the queue is full.
    bool append(const HeldOpen& open, const std::function<void()>& whileQueued);

    // An open taken out by the hold worker. When the platform was already cancelling
    // it, its cancel routine finishes it and the worker must leave it alone.
    struct Taken {
        HeldOpen open;
        bool leftToCancelRoutine = false;
    };
    // Takes every queued open out, oldest first.
    std::vector<Taken> takeAll();
    // The oldest open, if any.
    std::optional<Taken> takeFirst();
    // Every open with the request id.
    std::vector<Taken> takeRequest(std::uint32_t requestId);
    // Every open that began to wait at or before the tick.
    std::vector<Taken> takeWaitingSince(std::uint64_t tick);

    // For the cancel routine: the open, whether still queued or set aside.
    std::optional<HeldOpen> removeForCancel(const Request& request);

    std::size_t count() const;
    bool holdsRequest(std::uint32_t requestId) const;

private:
    template <typename Predicate>
    std::vector<Taken> takeWhere(Predicate wanted, bool firstOnly);

    const std::size_t m_limit;
    mutable std::mutex m_lock;
    std::deque<HeldOpen> m_queue;
    std::vector<HeldOpen> m_cancelling;
};

} // namespace vz::driver

#pragma once

#include "common/folder.h"
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vz::platform {

// The daemon's permission group, kept by its client: when the daemon dies (its
// control connection hangs up) the opens on the watched file systems wait here
// instead of passing unexamined, and are answered by this keeper's own threads, which
// need nothing of the client's other threads (they may themselves be waiting in an
// open), so the daemon's own start (its program, its libraries) is not held up.
//
// When the daemon is gone it first answers every event the dead daemon had read and
// not answered: the kernel knows them only by the descriptor numbers they had in that
// daemon, so each number below its limit is refused once (an open under examination
// when the daemon died fails rather than passes). Then one thread reads the events and
// answers this process's own opens and what `atOnce` decides; the rest wait for one
// of two deciding threads (`tested`), so that a test which opens files, or waits for a
// process that does, never holds up the reading. Past `limit` with nobody taking the
// group over it lets it go, and the kernel lets every open through again.
class WatchKeeper {
public:
    using AtOnce = std::function<std::optional<bool>(files::HeldFile& file, std::int32_t openerPid)>;
    using Tested = std::function<bool(files::HeldFile& file, std::int32_t openerPid)>;

    // `connection`: a duplicate of the daemon's control connection, watched for its end.
    WatchKeeper(UniqueFd group, std::uint32_t daemonNumbers, UniqueFd connection, AtOnce atOnce, Tested tested,
        std::chrono::milliseconds limit);
    // Lets the group go if nobody took it (a daemon stopped on purpose: nothing waits).
    ~WatchKeeper();
    WatchKeeper(const WatchKeeper&) = delete;
    WatchKeeper& operator=(const WatchKeeper&) = delete;

    // Stops reading and gives the group back, every event read answered; invalid when
    // it was let go (the limit passed).
    UniqueFd take();

private:
    struct Waiting {
        int fd = -1;
        files::HeldFile file;
        std::int32_t pid = 0;
    };

    void serve();
    // Reads and answers until the limit or take(); false when the group is let go.
    bool keep();
    void decideWaiting();
    // Stops the deciding threads once every open given to them is answered.
    void finishWaiting();

    UniqueFd m_group;
    const std::uint32_t m_daemonNumbers;
    UniqueFd m_connection;
    const AtOnce m_atOnce;
    const Tested m_tested;
    const std::chrono::milliseconds m_limit;
    UniqueFd m_wake;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Waiting> m_waiting;
    bool m_finishing = false;
    std::vector<std::thread> m_deciders;
    std::thread m_thread;
};

} // namespace vz::platform

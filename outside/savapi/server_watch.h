#pragma once

#include <chrono>
#include <cstdint>
#include <sys/types.h>

namespace vz::savapi {

// Whether the shared engine a call waits on can still answer it. The server is the
// process that listens on the socket (its pid, as the kernel gives it for the
// connection). It cannot once it has ended, has been stopped (SIGSTOP, a tracer) for
// a moment, or has done no work at all for the stall time: a server busy with a large
// archive keeps using the processor. The caller then answers with an engine of its own
// instead of letting its caller wait, as the guard cannot.
class ServerWatch {
public:
    static constexpr std::chrono::milliseconds StoppedFor { 300 };
    static constexpr std::chrono::seconds StalledFor { 2 };

    explicit ServerWatch(int socket);
    // False once the server is seen unable to answer.
    bool answering();

private:
    using Clock = std::chrono::steady_clock;

    pid_t m_pid = 0;
    std::uint64_t m_work = 0;
    bool m_known = false;
    Clock::time_point m_lastWork;
    Clock::time_point m_stoppedSince;
    bool m_stopped = false;
};

// Waits until `socket` has something to read (an answer, or its end) for at most
// `seconds`, watching the server meanwhile; false when the time ran out or the server
// cannot answer.
bool awaitServer(int socket, int seconds);

} // namespace vz::savapi

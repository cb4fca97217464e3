#pragma once

#include "common/result.h"

#include <cstdint>
#include <string>

namespace vz::engine {

// The machine's one loaded engine (the program vodazedad-engine), run beside the guard
// service: while it serves, every program's engine handle tests through it instead of
// loading an engine of its own.
class SharedEngineHost {
public:
    virtual ~SharedEngineHost() = default;
    // Starts it for the installation folder and waits until it serves.
    virtual Result<Success> start(const std::string& installationFolder) = 0;
    // Whether the one started still runs and serves (a stopped one does not).
    virtual bool running() = 0;
    // Its process (0 when none runs), whose opens the guard must leave alone: it tests
    // files for the guard, and an open it made meanwhile would wait for the guard.
    virtual std::int32_t processId() const = 0;
    // Has it load the folder's definitions anew and waits for its word. An Error (its
    // code being SAVAPI_Init's) when they did not load: it serves the old ones then.
    virtual Result<Success> reload() = 0;
    // Ends it and waits for its end.
    virtual void stop() = 0;
};

} // namespace vz::engine

#pragma once

#include "driver/control_codes.h"
#include "driver/kernel_port.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vz::driver {

// Sizes of the driver's name slots, NUL included.
inline constexpr std::size_t kRequestNameSlot = 260;
// The longest request name: the service reads it into a buffer of kRequestBufferSize.
inline constexpr std::size_t kRequestNameLength = kRequestBufferSize - 1;
inline constexpr std::size_t kProcessTagSlot = 260;
inline constexpr std::size_t kLastExaminedSlot = 1024;
inline constexpr std::size_t kLastRefusedSlot = 260;

// The names shared between the opening threads and the service's control calls: the
// request name and process tag the service reads, and the last examined and last
// refused names. Each is replaced whole under one lock, so a reader never sees half of
// a name; as before, the later writer wins.
class RequestSlots {
public:
    // What the name test stores for an accepted name, with the file's stamp where
    // the kernel tells it. A request name longer than kRequestNameLength is shortened
    // (shortenedName), never cut: the service still sees the file's folder and type.
    void fill(std::string_view name, std::string_view processTag, std::optional<ContentStamp> stamp = std::nullopt);

    // The request the service reads: its id, the opener's process id and a reference
    // to the file the open opened, where the kernel gives one. Set when it is issued.
    void setCurrent(std::uint32_t requestId, std::uint32_t openerPid, std::shared_ptr<KernelObject> file);
    struct Current {
        std::string name;
        std::string processTag;
        std::uint32_t requestId = 0;
        std::uint32_t openerPid = 0;
        std::shared_ptr<KernelObject> file;
    };
    // All of it at once, so that it never mixes two requests.
    Current current() const;

    std::string requestName() const;
    std::string processTag() const;
    std::string lastExaminedName() const;
    std::string lastRefusedName() const;

    // Names compared without regard to case. The file must also be the one examined
    // and unchanged since, where the kernel tells its stamp: a file created empty
    // (examined, and found clean) and then filled is examined again at its next open.
    bool isLastExamined(std::string_view name, const std::optional<ContentStamp>& stamp) const;
    // The name alone, before the stamp is asked for.
    bool isLastExamined(std::string_view name) const;
    bool isLastRefused(std::string_view name) const;

    void clearLastExamined();
    // Clears the request name, and the request's id and file: they are answered.
    void clearRequestName();
    // The request is over: its file is let go of (a file held open would keep its
    // file system from being unmounted).
    void releaseFile();
    // The request name becomes the last refused name and is cleared.
    void refuseRequestName();
    // A name refused outside the request slots (an open set aside for its answer).
    void refuseName(std::string_view name);

private:
    mutable std::mutex m_lock;
    std::string m_requestName;
    std::string m_processTag;
    std::uint32_t m_requestId = 0;
    std::uint32_t m_openerPid = 0;
    std::shared_ptr<KernelObject> m_file;
    std::string m_lastExamined;
    std::optional<ContentStamp> m_lastExaminedStamp;
    std::string m_lastRefused;
};

} // namespace vz::driver

#pragma once

#include "driver/control_codes.h"
#include "driver/kernel_port.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    void fill(std::string_view name, std::string_view processTag, std::optional<ContentStamp> stamp = std::nullopt,
        std::optional<std::string> key = std::nullopt);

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
    // The file refused last: where the kernel tells stamps, the same file (by its key,
    // or without one its whole stamp) of the same size, under whatever name it is
    // opened now (a file renamed while its open was asked about is still refused),
    // and never another file given its name (a clean file saved where the refused one
    // was is examined). Where either has no stamp, its name. `key` is read only for a
    // file of the refused file's inode.
    bool isLastRefused(std::string_view name, const std::optional<ContentStamp>& stamp = std::nullopt,
        const std::function<std::optional<std::string>()>& key = {}) const;
    // Only the file, by its stamp; false where either has none.
    bool isLastRefusedFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key) const;
    // The file of the request filled last, by its stamp; false where either has none.
    bool isRequestFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key) const;
    // The current request's stamp and key, as filled.
    std::optional<ContentStamp> requestStamp() const;
    std::optional<std::string> requestKey() const;

    void clearLastExamined();
    // Clears the request name, and the request's id and file: they are answered.
    void clearRequestName();
    // The request is over: its file is let go of (a file held open would keep its
    // file system from being unmounted).
    void releaseFile();
    // The request name becomes the last refused name and is cleared.
    void refuseRequestName();
    // A name refused outside the request slots (an open set aside for its answer).
    void refuseName(std::string_view name, std::optional<ContentStamp> stamp = std::nullopt, std::optional<std::string> key = std::nullopt);

private:
    // Which stamp and key a file is compared with.
    struct Known {
        std::optional<ContentStamp> RequestSlots::*stamp;
        std::optional<std::string> RequestSlots::*key;
    };
    // The same file as `known`, of the same size: by its key where one was taken, else
    // by the whole stamp.
    bool isSameFile(const std::optional<ContentStamp>& stamp, const std::function<std::optional<std::string>()>& key, const Known& known) const;

    mutable std::mutex m_lock;
    std::string m_requestName;
    std::string m_processTag;
    std::uint32_t m_requestId = 0;
    std::uint32_t m_openerPid = 0;
    std::shared_ptr<KernelObject> m_file;
    std::string m_lastExamined;
    std::optional<ContentStamp> m_lastExaminedStamp;
    std::optional<ContentStamp> m_requestStamp;
    std::optional<std::string> m_requestKey;
    std::string m_lastRefused;
    std::optional<ContentStamp> m_lastRefusedStamp;
    std::optional<std::string> m_lastRefusedKey;
};

} // namespace vz::driver

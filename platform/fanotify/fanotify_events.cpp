/*
 * Splits raw reads of fanotify groups into permission events and into the file keys of name-change
 * records, and builds the same key from an open descriptor so that the two can be compared. Both
 * parsers walk the buffer one event at a time through readMetadata, which checks each length
 * against the bytes left before anything is used. A bad length stops the walk with malformed set
 * and keeps what was gathered before it.
 */
#include "platform/fanotify/fanotify_events.h"

#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>

namespace vz::platform {

namespace {

// The metadata of the event at `at` of `bytes` (whole bytes remain for it): false where
// it is of another version or its lengths do not fit the event and the bytes.
bool readMetadata(std::span<const std::uint8_t> bytes, std::size_t at, fanotify_event_metadata& metadata)
{
    // Copied out rather than cast in place, so the buffer's alignment does not matter; the
    // callers' loop condition ensures that many bytes remain at `at`.
    std::memcpy(&metadata, bytes.data() + at, sizeof metadata);
    // An event_len of at least the metadata's size keeps the walk moving forward, and one no
    // larger than the remaining bytes keeps it inside the buffer.
    return metadata.vers == FANOTIFY_METADATA_VERSION && metadata.event_len >= sizeof metadata && metadata.event_len <= bytes.size() - at
        && metadata.metadata_len >= sizeof metadata && metadata.metadata_len <= metadata.event_len;
}

} // namespace

FanotifyBatch parseFanotifyEvents(std::span<const std::uint8_t> bytes)
{
    FanotifyBatch batch;
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata metadata;
        if (!readMetadata(bytes, at, metadata)) {
            batch.malformed = true;
            return batch;
        }
        at += metadata.event_len;
        // The overflow record names no file, so it only sets the flag and is not kept as an event.
        if (metadata.mask & FAN_Q_OVERFLOW) {
            batch.overflowed = true;
            continue;
        }
        batch.events.push_back(FanotifyEvent { metadata.mask, metadata.fd, metadata.pid });
    }
    // Fewer leftover bytes than one metadata record mean the read ended partway through an event.
    if (at != bytes.size())
        batch.malformed = true;
    return batch;
}

NameChangeBatch parseNameChanges(std::span<const std::uint8_t> bytes)
{
    NameChangeBatch batch;
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata metadata;
        if (!readMetadata(bytes, at, metadata)) {
            batch.malformed = true;
            return batch;
        }
        if (metadata.mask & FAN_Q_OVERFLOW)
            batch.overflowed = true;
        // The records after the metadata: the folder and name, then the target.
        const std::uint8_t* event = bytes.data() + at;
        // Walks the information records from the end of the metadata up to event_len, checking
        // each header's len before stepping by it.
        std::size_t info = metadata.metadata_len;
        while (metadata.event_len - info >= sizeof(fanotify_event_info_header)) {
            fanotify_event_info_header header;
            std::memcpy(&header, event + info, sizeof header);
            if (header.len < sizeof header || header.len > metadata.event_len - info) {
                batch.malformed = true;
                return batch;
            }
            // A FID record is its header, the file system id, then a file_handle whose
            // handle_bytes and handle_type (kHandleHead) come before the handle itself.
            constexpr std::size_t kHandleAt = sizeof header + sizeof(__kernel_fsid_t);
            constexpr std::size_t kHandleHead = 2 * sizeof(std::uint32_t);
            if (header.info_type == FAN_EVENT_INFO_TYPE_FID) {
                std::uint32_t handleBytes = 0;
                if (header.len < kHandleAt + kHandleHead) {
                    batch.malformed = true;
                    return batch;
                }
                std::memcpy(&handleBytes, event + info + kHandleAt, sizeof handleBytes);
                if (handleBytes > header.len - kHandleAt - kHandleHead) {
                    batch.malformed = true;
                    return batch;
                }
                // The key is the file system id, the handle type and the handle bytes in
                // fileKeyOf's layout, so a renamed file compares equal to the same file opened.
                std::string key(sizeof(__kernel_fsid_t) + sizeof(std::uint32_t) + handleBytes, '\0');
                std::memcpy(key.data(), event + info + sizeof header, sizeof(__kernel_fsid_t));
                std::memcpy(key.data() + sizeof(__kernel_fsid_t), event + info + kHandleAt + sizeof(std::uint32_t), sizeof(std::uint32_t) + handleBytes);
                batch.files.push_back(std::move(key));
            }
            info += header.len;
        }
        at += metadata.event_len;
    }
    if (at != bytes.size())
        batch.malformed = true;
    return batch;
}

std::optional<std::string> fileKeyOf(int fd)
{
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0)
        return std::nullopt;
    // Room for the largest handle; handle_bytes gives name_to_handle_at that capacity and receives
    // the handle's real length.
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    // An empty path with AT_EMPTY_PATH names the descriptor's own file.
    if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0)
        return std::nullopt;
    static_assert(sizeof fileSystem.f_fsid == sizeof(__kernel_fsid_t));
    std::string key(sizeof fileSystem.f_fsid + sizeof(std::uint32_t) + handle->handle_bytes, '\0');
    std::memcpy(key.data(), &fileSystem.f_fsid, sizeof fileSystem.f_fsid);
    // Copied through a 4-byte int32 so the type field has the same width as in the kernel's
    // records.
    const std::int32_t type = handle->handle_type;
    std::memcpy(key.data() + sizeof fileSystem.f_fsid, &type, sizeof type);
    std::memcpy(key.data() + sizeof fileSystem.f_fsid + sizeof type, handle->f_handle, handle->handle_bytes);
    return key;
}

} // namespace vz::platform

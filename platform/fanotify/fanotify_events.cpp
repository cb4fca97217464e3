#include "platform/fanotify/fanotify_events.h"

#include <cstring>
#include <sys/fanotify.h>

namespace vz::platform {

FanotifyBatch parseFanotifyEvents(std::span<const std::uint8_t> bytes)
{
    FanotifyBatch batch;
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata metadata;
        std::memcpy(&metadata, bytes.data() + at, sizeof metadata);
        if (metadata.vers != FANOTIFY_METADATA_VERSION || metadata.event_len < sizeof metadata
            || metadata.event_len > bytes.size() - at) {
            batch.malformed = true;
            return batch;
        }
        at += metadata.event_len;
        if (metadata.mask & FAN_Q_OVERFLOW) {
            batch.overflowed = true;
            continue;
        }
        batch.events.push_back(FanotifyEvent { metadata.mask, metadata.fd, metadata.pid });
    }
    if (at != bytes.size())
        batch.malformed = true;
    return batch;
}

} // namespace vz::platform

#include "driver/process_tag.h"
#include "platform/fanotify/drive_form_name.h"
#include "platform/fanotify/fanotify_events.h"
#include "platform/fanotify/process_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/fanotify.h>
#include <unistd.h>
#include <vector>

namespace vz::platform {
namespace {

TEST(DriveFormName, PathsBelowTheDriveRootGetBackslashes)
{
    struct Case {
        const char* path;
        const char* root;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        { "/dir/a.exe", "/", "\\dir\\a.exe" },
        { "/media/usb/dir/a.exe", "/media/usb/", "\\dir\\a.exe" },
        { "/media/usb", "/media/usb/", "\\" },
        { "/media/usb/", "/media/usb/", "\\" },
        { "/media/usbstick/a.exe", "/media/usb/", std::nullopt },
        { "/other/a.exe", "/media/usb/", std::nullopt },
        // A "\" of the file's own would read as a separator: the name cannot be given.
        { "/media/usb/a\\b.exe", "/media/usb/", std::nullopt },
        { "relative/a.exe", "/", std::nullopt },
        { "", "/", std::nullopt },
        { "/a.exe", "/media", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(driveFormName(c.path, c.root), c.name) << c.path << " on " << c.root;
}

std::vector<std::uint8_t> eventBytes(std::uint64_t mask, int fd, int pid, std::uint32_t length = sizeof(fanotify_event_metadata), std::uint8_t version = FANOTIFY_METADATA_VERSION)
{
    fanotify_event_metadata metadata {};
    metadata.event_len = length;
    metadata.vers = version;
    metadata.metadata_len = sizeof metadata;
    metadata.mask = mask;
    metadata.fd = fd;
    metadata.pid = pid;
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(length, sizeof metadata), 0);
    std::memcpy(bytes.data(), &metadata, sizeof metadata);
    bytes.resize(length < sizeof metadata ? sizeof metadata : length);
    return bytes;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(FanotifyEvents, ABatchIsSplitIntoItsEventsAndNeverReadPastItsBytes)
{
    const auto open = eventBytes(FAN_OPEN_PERM, 7, 100);
    const auto exec = eventBytes(FAN_OPEN_EXEC_PERM | FAN_OPEN_PERM, 8, 101);
    const auto overflow = eventBytes(FAN_Q_OVERFLOW, FAN_NOFD, 0);
    // Longer events (information records this build ignores) are stepped over whole.
    const auto longer = eventBytes(FAN_OPEN_PERM, 9, 102, sizeof(fanotify_event_metadata) + 16);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<int> fds;
        bool overflowed;
        bool malformed;
    };
    std::vector<Case> cases = {
        { "nothing", {}, {}, false, false },
        { "two events", joined({ open, exec }), { 7, 8 }, false, false },
        { "overflow between", joined({ open, overflow, exec }), { 7, 8 }, true, false },
        { "longer event", joined({ longer, open }), { 9, 7 }, false, false },
        { "cut in its header", joined({ open, std::vector<std::uint8_t>(exec.begin(), exec.begin() + 10) }), { 7 }, false, true },
        { "length past the bytes", joined({ open, eventBytes(FAN_OPEN_PERM, 8, 1, 4096) }), { 7 }, false, false },
        { "length zero", joined({ eventBytes(FAN_OPEN_PERM, 8, 1, 0), open }), {}, false, true },
        { "other version", joined({ eventBytes(FAN_OPEN_PERM, 8, 1, sizeof(fanotify_event_metadata), 1), open }), {}, false, true },
    };
    // The "length past the bytes" event claims more than was read: it must end the
    // batch as malformed rather than be read from beyond the buffer.
    cases[5].bytes.resize(open.size() + sizeof(fanotify_event_metadata));
    cases[5].malformed = true;

    for (const Case& c : cases) {
        const FanotifyBatch batch = parseFanotifyEvents(c.bytes);
        std::vector<int> fds;
        for (const FanotifyEvent& event : batch.events)
            fds.push_back(event.fd);
        EXPECT_EQ(fds, c.fds) << c.what;
        EXPECT_EQ(batch.overflowed, c.overflowed) << c.what;
        EXPECT_EQ(batch.malformed, c.malformed) << c.what;
    }
    const FanotifyBatch batch = parseFanotifyEvents(joined({ open, exec }));
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[1].mask, FAN_OPEN_EXEC_PERM | FAN_OPEN_PERM);
    EXPECT_EQ(batch.events[1].pid, 101);
}

// The driver finds the image name where the start process object says "System"; the
// made-up objects must put every process's name at that same place.
TEST(ProcessObject, TheDriverFindsTheCommandNameWhereTheStartObjectNamesSystem)
{
    const std::vector<std::uint8_t> start = startProcessObject();
    const std::uint32_t offset = driver::findImageNameOffset({ start, 1 });
    EXPECT_EQ(offset, kProcessImageNameOffset);

    const std::vector<std::uint8_t> shell = makeProcessObject("a-very-long-command-name");
    EXPECT_EQ(driver::processTag({ shell, 4321 }, offset), "a-very-long-com:4321");

    char buffer[32];
    const std::string_view own = readCommandName(static_cast<std::int32_t>(::getpid()), buffer);
    EXPECT_FALSE(own.empty());
    EXPECT_LE(own.size(), 15u);
    EXPECT_EQ(own.find('\n'), std::string_view::npos);
    EXPECT_TRUE(readCommandName(-5, buffer).empty());
}

} // namespace
} // namespace vz::platform

/*
 * Exercises the standalone pieces behind the fanotify path. They map a Linux path under a drive
 * root to a backslash name, tell an ELF program by its first bytes without moving the descriptor,
 * and split raw fanotify read buffers into permission events or rename and link reports. They also
 * build process objects whose command name sits where the driver looks for it. Local helpers
 * assemble the kernel's metadata and information-record layouts byte by byte, so malformed lengths
 * can be fed to the parsers.
 */
#include "driver/process_tag.h"
#include "platform/fanotify/drive_form_name.h"
#include "platform/fanotify/fanotify_events.h"
#include "platform/fanotify/process_object.h"
#include "platform/fanotify/program_content.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <fcntl.h>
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
    // The root must end with '/' and match at a folder boundary: "/media/usbstick" is refused for
    // root "/media/usb/", and so is any root lacking the trailing slash. The root itself, with or
    // without its slash, maps to "\".
    const Case cases[] = {
        { "/dir/a.exe", "/", "\\dir\\a.exe" },
        { "/media/usb/dir/a.exe", "/media/usb/", "\\dir\\a.exe" },
        { "/media/usb", "/media/usb/", "\\" },
        { "/media/usb/", "/media/usb/", "\\" },
        { "/media/usbstick/a.exe", "/media/usb/", std::nullopt },
        { "/other/a.exe", "/media/usb/", std::nullopt },
        // A "\" of the file's own is written "/", which no Linux name holds.
        { "/media/usb/a\\b.exe", "/media/usb/", "\\a/b.exe" },
        { "/media/usb/x\\y/a\\\\b", "/media/usb/", "\\x/y\\a//b" },
        { "relative/a.exe", "/", std::nullopt },
        { "", "/", std::nullopt },
        { "/a.exe", "/media", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(driveFormName(c.path, c.root), c.name) << c.path << " on " << c.root;

    // Paths far longer than the driver's names: shortened so the drive letter still
    // fits within 1023 characters, keeping the folders' beginning and the file name.
    std::string deep = "/media/usb";
    // The name below the root is 300 "\folder" parts plus "\prog.bin", 2109 characters, far past
    // the limit.
    for (int i = 0; i < 300; ++i)
        deep += "/folder";
    deep += "/prog.bin";
    const std::optional<std::string> shortened = driveFormName(deep, "/media/usb/");
    ASSERT_TRUE(shortened);
    // 1021 leaves two of the 1023 characters for the drive letter's prefix.
    EXPECT_LE(shortened->size(), 1021u);
    EXPECT_EQ(shortened->substr(0, 15), "\\folder\\folder\\");
    // The kept head ends after a whole "folder" and its separator, followed by the "\...\" marker
    // and the untouched file name.
    EXPECT_EQ(shortened->substr(shortened->size() - 15), "r\\\\...\\prog.bin");
    // The fixed name has the same "\...\" marker form, with a placeholder where the file name
    // would be.
    EXPECT_EQ(unknownDriveFormName(), "\\\\...\\<Name Too Long>");
}

// The first bytes tell a program: an ELF file under any name; not a script read as
// data, not a short file, and nothing that is not a regular file is read at all.
TEST(ProgramContent, AnElfHeaderMakesAProgramAndOnlyRegularFilesAreRead)
{
    const vz::test::TempDir dir;
    struct Case {
        std::string path;
        bool program;
    };
    // Only the four ELF magic bytes decide: a ".exe" name with other content fails, and three
    // bytes are too few. The directory opens read-only but is not a regular file, so it must not
    // be read.
    const Case cases[] = {
        { "/bin/true", true },
        { dir.write("libplug.bin", std::string("\x7f" "ELF\x02\x01\x01", 7) + "rest"), true },
        { dir.write("script", "#!/bin/sh\necho\n"), false },
        { dir.write("short", "\x7f" "EL"), false },
        { dir.write("empty", ""), false },
        { dir.write("text.exe", "MZ just text"), false },
        { dir.path(), false },
    };
    for (const Case& c : cases) {
        const UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid()) << c.path;
        EXPECT_EQ(startsLikeProgram(fd.get()), c.program) << c.path;
        // The check must leave the file offset at 0, so the next reader of the descriptor still
        // starts at the file's beginning.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << "the opener's offset moved";
    }

    // A pipe holding an ELF header is not read: its bytes belong to its reader.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd reading(ends[0]);
    const UniqueFd writing(ends[1]);
    ASSERT_EQ(::write(writing.get(), "\x7f" "ELF", 4), 4);
    // A pipe is not a regular file, so it is refused without consuming anything; the read below
    // shows the first byte is still waiting.
    EXPECT_FALSE(startsLikeProgram(reading.get()));
    char byte = 0;
    EXPECT_EQ(::read(reading.get(), &byte, 1), 1);
    EXPECT_EQ(byte, '\x7f');
}

// Builds one event as read() returns it. The buffer always holds a full metadata header even when
// the claimed event_len is smaller (as with 0), and any length beyond the header is zero padding.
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

// Concatenates events as they would arrive together in a single read buffer.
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
    // An overflow notice carries FAN_NOFD and should only raise the batch's overflow flag, never
    // appear as an event.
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
    // The parser keeps every event before a bad one and then stops. A 10-byte tail, shorter than
    // the header, marks the batch malformed after fd 7. A zero length cannot be stepped over and a
    // foreign version cannot be trusted, so both end the batch before the valid event that
    // follows.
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
    // The parsed events keep each event's own mask and pid, not just its descriptor.
    const FanotifyBatch batch = parseFanotifyEvents(joined({ open, exec }));
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[1].mask, FAN_OPEN_EXEC_PERM | FAN_OPEN_PERM);
    EXPECT_EQ(batch.events[1].pid, 101);
}

// A rename's report as a group reporting the target's handle writes it: the metadata,
// the folder's handle with the new name, and the file's handle.
std::vector<std::uint8_t> infoRecord(std::uint8_t type, std::uint32_t fsidLow, std::vector<std::uint8_t> handle, std::string_view name = {},
    std::optional<std::uint32_t> claimedHandleBytes = std::nullopt, std::optional<std::uint16_t> claimedLength = std::nullopt)
{
    // Layout: a 4-byte info header, an 8-byte fsid with fsidLow in its first four bytes, then the
    // file handle's byte count and type, and the handle from byte 20. The name follows with its
    // terminating zero, and the record is padded to a multiple of 4. For example, an 8-byte folder
    // handle with "a.exe" uses 34 bytes and is padded to 36.
    const std::size_t handleAt = sizeof(fanotify_event_info_header) + 8 + 8;
    const std::size_t nameAt = handleAt + handle.size();
    const std::size_t used = nameAt + (name.empty() ? 0 : name.size() + 1);
    std::vector<std::uint8_t> record((used + 3) / 4 * 4, 0);
    // The claimed handle size and record length can be set apart from the real ones, to make
    // records whose fields contradict their bytes.
    const std::uint32_t handleBytes = claimedHandleBytes.value_or(static_cast<std::uint32_t>(handle.size()));
    const std::int32_t handleType = 1;
    std::memcpy(record.data() + 4, &fsidLow, 4);
    std::memcpy(record.data() + 12, &handleBytes, 4);
    std::memcpy(record.data() + 16, &handleType, 4);
    std::copy(handle.begin(), handle.end(), record.begin() + static_cast<std::ptrdiff_t>(handleAt));
    std::copy(name.begin(), name.end(), record.begin() + static_cast<std::ptrdiff_t>(nameAt));
    fanotify_event_info_header header { type, 0, claimedLength.value_or(static_cast<std::uint16_t>(record.size())) };
    std::memcpy(record.data(), &header, sizeof header);
    return record;
}

std::vector<std::uint8_t> reportBytes(std::uint64_t mask, std::initializer_list<std::vector<std::uint8_t>> records)
{
    // The event's own length, its first four bytes, is rewritten to cover the appended records.
    // The rename report is 24 + 36 + 28 = 88 bytes.
    std::vector<std::uint8_t> bytes = eventBytes(mask, FAN_NOFD, 0);
    for (const auto& record : records)
        bytes.insert(bytes.end(), record.begin(), record.end());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes;
}

TEST(FanotifyEvents, ReportsOfRenamesAndLinksGiveTheFilesKeyAndNeverReadPastARecord)
{
    const std::vector<std::uint8_t> file = { 1, 2, 3, 4, 5, 6, 7, 8 };
    const std::vector<std::uint8_t> folder = { 9, 9, 9, 9, 9, 9, 9, 9 };
    const auto renamed = reportBytes(FAN_MOVED_TO, { infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, 77, folder, "a.exe"), infoRecord(FAN_EVENT_INFO_TYPE_FID, 77, file) });
    // The expected key is the 8-byte fsid (77, then zeros), the 4-byte handle type 1, and the
    // handle bytes. The handle's byte count is left out, giving 20 bytes here.
    std::string key(8 + 4 + file.size(), '\0');
    key[0] = 77;
    key[8] = 1;
    std::memcpy(key.data() + 12, file.data(), file.size());

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> files;
        bool overflowed;
        bool malformed;
    };
    // A report with no FID record yields no file but is not malformed. A handle claiming 4000
    // bytes, a zero record length, or a record length of 200 in a 52-byte event is malformed. So
    // is a 12-byte record, which holds only the info header and fsid with no room for the handle's
    // count and type.
    const std::vector<Case> cases = {
        { "a rename", renamed, { key }, false, false },
        { "two reports", joined({ renamed, renamed }), { key, key }, false, false },
        { "no target record", reportBytes(FAN_CREATE, { infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, 77, folder, "b.txt") }), {}, false, false },
        { "overflow", joined({ eventBytes(FAN_Q_OVERFLOW, FAN_NOFD, 0), renamed }), { key }, true, false },
        { "handle longer than its record", reportBytes(FAN_CREATE, { infoRecord(FAN_EVENT_INFO_TYPE_FID, 77, file, {}, 4000) }), {}, false, true },
        { "record of length zero", reportBytes(FAN_CREATE, { infoRecord(FAN_EVENT_INFO_TYPE_FID, 77, file, {}, std::nullopt, 0) }), {}, false, true },
        { "record past its event", reportBytes(FAN_CREATE, { infoRecord(FAN_EVENT_INFO_TYPE_FID, 77, file, {}, std::nullopt, 200) }), {}, false, true },
        { "record too short for a handle", reportBytes(FAN_CREATE, { infoRecord(FAN_EVENT_INFO_TYPE_FID, 77, {}, {}, std::nullopt, 12) }), {}, false, true },
        { "cut in its metadata", std::vector<std::uint8_t>(renamed.begin(), renamed.begin() + 10), {}, false, true },
    };
    for (const Case& c : cases) {
        const NameChangeBatch batch = parseNameChanges(c.bytes);
        EXPECT_EQ(batch.files, c.files) << c.what;
        EXPECT_EQ(batch.overflowed, c.overflowed) << c.what;
        EXPECT_EQ(batch.malformed, c.malformed) << c.what;
    }
}

// The driver finds the image name where the start process object says "System"; the
// made-up objects must put every process's name at that same place.
TEST(ProcessObject, TheDriverFindsTheCommandNameWhereTheStartObjectNamesSystem)
{
    // The start object is passed with pid 1, and the offset found where it names "System" must
    // equal the fixed offset the made-up objects use.
    const std::vector<std::uint8_t> start = startProcessObject();
    const std::uint32_t offset = driver::findImageNameOffset({ start, 1 });
    EXPECT_EQ(offset, kProcessImageNameOffset);

    const std::vector<std::uint8_t> shell = makeProcessObject("a-very-long-command-name");
    // The tag keeps only 15 characters of the command name ("a-very-long-com"), then a colon and
    // the pid.
    EXPECT_EQ(driver::processTag({ shell, 4321 }, offset), "a-very-long-com:4321");

    char buffer[32];
    // A live process's name fits the 32-byte buffer with at most 15 characters and no newline. A
    // negative pid gives an empty view.
    const std::string_view own = readCommandName(static_cast<std::int32_t>(::getpid()), buffer);
    EXPECT_FALSE(own.empty());
    EXPECT_LE(own.size(), 15u);
    EXPECT_EQ(own.find('\n'), std::string_view::npos);
    EXPECT_TRUE(readCommandName(-5, buffer).empty());
}

} // namespace
} // namespace vz::platform

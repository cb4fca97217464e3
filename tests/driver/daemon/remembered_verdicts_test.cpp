// A remembered verdict (the kernel's note of a file found clean or of a file of a kind
// not examined, the driver's last examined and last refused file) answers an open only
// while no process could have changed what it rests on. Each table below is a kind of
// change a plain local user makes to a file the guard has seen, on a tmpfs and on an
// ext4 image; after it, the changed file is read, run and loaded by that user, and each
// of those opens must be asked about and refused. The process playing the service
// calls a file infected when it holds a marker.
#include "tests/driver/daemon/guard_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include "driver/nt_status.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vz::daemon::test {
namespace {

using Clock = std::chrono::steady_clock;

// A plain user: nobody.
constexpr uid_t kUser = 65534;
constexpr std::string_view kMarker = "VZ-TEST-INFECTED-CONTENT";
// plain_user's exit statuses.
constexpr int kDone = 0;
constexpr int kRefused = 10;
constexpr int kFailed = 11;
constexpr int kNotHad = 12;
constexpr std::size_t kFileSize = 8192;

// Runs plain_user as `kUser` with `arguments`; its exit status (-1: killed at `limit`).
int plainUser(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 20s)
{
    std::vector<std::string> words { VZ_PLAIN_USER, std::to_string(kUser) };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// plain_user hold-mmap: maps the file for writing now, writes through the mapping and
// lets go when told.
class MappedWriter {
public:
    MappedWriter(const std::string& path, const std::string& source)
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> words { VZ_PLAIN_USER, std::to_string(kUser), "hold-mmap", path, source };
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = platform::UniqueFd(input[1]);
        m_output = platform::UniqueFd(output[0]);
    }
    ~MappedWriter() { release(); }

    bool said(std::string_view word)
    {
        std::string line;
        char c = 0;
        while (::read(m_output.get(), &c, 1) == 1 && c != '\n')
            line += c;
        return line == word;
    }
    bool write() { return ::write(m_input.get(), "\n", 1) == 1 && said("written"); }
    // Unmaps and ends; true when it ended well.
    bool release()
    {
        if (m_pid <= 0)
            return false;
        m_input.reset();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    platform::UniqueFd m_input;
    platform::UniqueFd m_output;
};

bool holdsMarker(int fd)
{
    std::string content(1 << 16, '\0');
    const ssize_t got = ::pread(fd, content.data(), content.size(), 0);
    return got > 0 && content.substr(0, static_cast<std::size_t>(got)).find(kMarker) != std::string::npos;
}

// The service's part: every request answered at once, by the content of the file the
// driver handed over. Counts what it was asked.
class ContentService {
public:
    explicit ContentService(GuardWorld& world, std::chrono::microseconds delay = 0us) : m_world(world), m_delay(delay), m_thread([this] { serve(); }) {}
    ~ContentService()
    {
        m_stop.store(true);
        m_thread.join();
    }
    int asked() const { return m_asked.load(); }

private:
    void serve()
    {
        while (!m_stop.load()) {
            if (!m_world.waitForRequest(20ms))
                continue;
            const Request request = m_world.getRequestWithId();
            if (request.id == 0)
                continue;
            const bool infected = request.file.valid() && holdsMarker(request.file.get());
            if (m_delay.count() > 0)
                std::this_thread::sleep_for(m_delay);
            // Counted before the answer: the opener may look at the count as soon
            // as its open returns.
            m_asked.fetch_add(1);
            m_world.answer(infected ? driver::kVerdictRefuse : driver::kVerdictAllow, request.id);
        }
    }

    GuardWorld& m_world;
    const std::chrono::microseconds m_delay;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_asked { 0 };
    std::thread m_thread;
};

enum class Use { Read, Run, Load };

const char* actionOf(Use use)
{
    switch (use) {
    case Use::Read:
        return "read";
    case Use::Run:
        return "run";
    case Use::Load:
        return "load";
    }
    return "";
}

// The same file twice: clean, and with the marker; each kFileSize bytes (or a page
// multiple for a library), each usable as the use wants (a script that exits 0, a
// library that loads).
struct Contents {
    std::string clean;
    std::string infected;
};

Contents contentsFor(Use use)
{
    if (use == Use::Load) {
        std::string library = vz::test::readAll(VZ_TEST_PLUGIN);
        const std::size_t size = (library.size() + 4095) / 4096 * 4096 + 4096;
        std::string clean = library;
        clean.resize(size, '\0');
        std::string infected = library + std::string(kMarker);
        infected.resize(size, '\0');
        return { clean, infected };
    }
    const std::string head = "#!/bin/sh\nexit 0\n#";
    std::string clean = head;
    clean.resize(kFileSize, '#');
    std::string infected = head + std::string(kMarker);
    infected.resize(kFileSize, '#');
    return { clean, infected };
}

const char* nameFor(Use use)
{
    switch (use) {
    case Use::Read:
        return "doc.exe";
    case Use::Run:
        return "tool";
    case Use::Load:
        return "plugin.so";
    }
    return "";
}

void writeAs(const std::string& path, const std::string& content, uid_t owner, mode_t mode)
{
    writeFile(path, content);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string userFolder(const std::string& top, const std::string& name)
{
    const std::string folder = top + "/" + name;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    return folder;
}

// An ext4 image on a loop device, mounted at `at` after the guard started, watched once
// an open on it is held (the guard widens its drives to mounts made later). False (and
// why) where the machine has no loop device.
bool mountWatchedExt4(GuardWorld& world, const std::string& image, const std::string& at, std::string& why, uid_t imageOwner = 0)
{
    const std::string make = "truncate -s 64M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || ::chown(image.c_str(), imageOwner, imageOwner) != 0) {
        why = "mkfs.ext4 is not available";
        return false;
    }
    std::filesystem::create_directories(at);
    if (std::system(("mount -o loop '" + image + "' '" + at + "' 2>/dev/null").c_str()) != 0) {
        why = "no loop device can be had here";
        return false;
    }
    const std::string probe = writeFile(at + "/probe.exe", "probe");
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        ChildOpen open(probe);
        if (world.waitForRequest(5ms)) {
            world.getRequest();
            world.answer(driver::kVerdictAllowUnexamined);
            open.result(3s);
            return true;
        }
        open.result(3s);
    }
    why = "the ext4 image was not watched within 5 s";
    return false;
}

// Runs `body` for the tmpfs and for an ext4 image, each with the daemon, a connected
// service and a content service answering.
void onEachFileSystem(const std::function<void(GuardWorld&, const std::string& top, const std::string& kind, ContentService&)>& body,
    std::chrono::microseconds delay = 0us)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        std::string why;
        const bool ext4 = mountWatchedExt4(world, root + "/ext4.img", root + "/ext4", why);
        if (!ext4)
            std::printf("the ext4 rows are left out: %s\n", why.c_str());
        {
            ContentService service(world, delay);
            for (const std::string& kind : { std::string("tmpfs"), std::string("ext4") }) {
                if (kind == "ext4" && !ext4)
                    continue;
                SCOPED_TRACE(kind);
                body(world, kind == "tmpfs" ? root + "/t" : root + "/ext4/t", kind, service);
            }
        }
        if (ext4 && std::system(("umount '" + root + "/ext4'").c_str()) != 0)
            ADD_FAILURE() << "the ext4 image stayed mounted";
        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

struct ContentChange {
    const char* name;
    const char* action; // plain_user's
};

// Ways to write a file that clear no kernel note (no modify event), and the plain
// write through io_uring, which does.
const ContentChange kContentChanges[] = {
    { "a shared writable mapping, synced and let go", "write-mmap" },
    { "Linux asynchronous I/O, buffered", "write-aio" },
    { "Linux asynchronous I/O, O_DIRECT", "write-aio-direct" },
    { "io_uring", "write-uring" },
    { "io_uring polled (IOPOLL) with O_DIRECT", "write-uring-iopoll" },
};

TEST(RememberedVerdicts, AUsersFileFoundCleanAndWrittenWithoutAWriteCallIsExaminedAgainWhenReadRunOrLoaded)
{
    onEachFileSystem([](GuardWorld&, const std::string& top, const std::string& kind, ContentService&) {
        std::filesystem::create_directories(top);
        vz::test::TempDir sources;
        for (const ContentChange& change : kContentChanges) {
            SCOPED_TRACE(change.name);
            const std::string folder = userFolder(top, change.action);
            for (const Use use : { Use::Read, Use::Run, Use::Load }) {
                SCOPED_TRACE(actionOf(use));
                const Contents contents = contentsFor(use);
                const std::string path = folder + "/" + nameFor(use);
                writeAs(path, contents.clean, kUser, 0755);
                const std::string source = sources.write(std::string(change.action) + nameFor(use), contents.infected);
                ASSERT_EQ(plainUser({ actionOf(use), path }), kDone) << "the clean file was not let through";
                const int changed = plainUser({ change.action, path, source });
                if (changed == kNotHad) {
                    std::printf("%s on %s: not had here\n", change.name, kind.c_str());
                    break;
                }
                ASSERT_EQ(changed, kDone) << "the change failed";
                ASSERT_EQ(vz::test::readAll(path), contents.infected);
                EXPECT_EQ(plainUser({ actionOf(use), path }), kRefused) << "the changed file was " << actionOf(use) << " unexamined";
                EXPECT_EQ(plainUser({ actionOf(use), path }), kRefused) << "the changed file passed at its second open";
            }
        }
    });
}

TEST(RememberedVerdicts, AWriterThatMappedTheFileBeforeItsFirstVerdictIsNeverTrustedWhileItHoldsItOrAfter)
{
    onEachFileSystem([](GuardWorld&, const std::string& top, const std::string&, ContentService& service) {
        std::filesystem::create_directories(top);
        vz::test::TempDir sources;
        const std::string folder = userFolder(top, "held");
        for (const Use use : { Use::Read, Use::Run, Use::Load }) {
            SCOPED_TRACE(actionOf(use));
            const Contents contents = contentsFor(use);
            const std::string path = folder + "/" + nameFor(use);
            writeAs(path, contents.clean, kUser, 0755);
            MappedWriter writer(path, sources.write(std::string("held") + nameFor(use), contents.infected));
            ASSERT_TRUE(writer.said("mapped"));
            // The kernel runs no program open for writing (ETXTBSY, after the guard has
            // examined the open): only a refusal or that failure will do.
            ASSERT_EQ(plainUser({ actionOf(use), path }), use == Use::Run ? kFailed : kDone);
            const int before = service.asked();
            ASSERT_TRUE(writer.write());
            const int whileHeld = plainUser({ actionOf(use), path });
            EXPECT_TRUE(whileHeld == kRefused || (use == Use::Run && whileHeld == kFailed)) << "passed while the writer holds its mapping: " << whileHeld;
            ASSERT_TRUE(writer.release());
            // (Refused at once: the driver knows the file it refused last.)
            EXPECT_EQ(plainUser({ actionOf(use), path }), kRefused) << "passed after the writer let go";
            EXPECT_GE(service.asked() - before, 1);
        }
    });
}

TEST(RememberedVerdicts, ANewNameOrLinkOfAUsersFileOfAnUnwatchedKindIsExaminedAtOnce)
{
    onEachFileSystem([](GuardWorld&, const std::string& top, const std::string&, ContentService&) {
        std::filesystem::create_directories(top);
        const Contents contents = contentsFor(Use::Read);
        for (const char* way : { "rename-read", "link-read" }) {
            SCOPED_TRACE(way);
            const std::string folder = userFolder(top, way);
            const std::string plain = folder + "/x.dat";
            const std::string watched = folder + "/x.exe";
            int passed = 0;
            for (int i = 0; i < 100; ++i) {
                writeAs(plain, contents.infected, kUser, 0644);
                ASSERT_EQ(plainUser({ "read", plain }), kDone) << "a file of an unwatched kind was held";
                // The new name and its open from one process, microseconds apart.
                if (plainUser({ way, plain, watched }) != kRefused)
                    ++passed;
                ::unlink(watched.c_str());
                ::unlink(plain.c_str());
            }
            EXPECT_EQ(passed, 0) << "opens of the new name let through unexamined, of 100";
        }
    });
}

TEST(RememberedVerdicts, AnElfWrittenOverAUsersDataFileJustPassedForItsKindIsExaminedWhenLoaded)
{
    onEachFileSystem([](GuardWorld& world, const std::string& top, const std::string&, ContentService&) {
        std::filesystem::create_directories(top);
        vz::test::TempDir sources;
        const Contents library = contentsFor(Use::Load);
        const std::string plain = sources.write("plain", std::string(library.infected.size(), 'd'));
        const std::string elf = sources.write("elf", library.infected);
        const std::string folder = userFolder(top, "elf");
        const std::string path = folder + "/lib.dat";
        writeAs(path, std::string(library.infected.size(), 'd'), kUser, 0644);
        // The count of infected libraries loaded, of 600 rounds.
        EXPECT_EQ(plainUser({ "elf-race", path, plain, elf, "600" }, 120s), 0) << "infected libraries loaded unexamined";
        const std::vector<unsigned long> marked = world.cleanMarkedInodes();
        struct stat status {};
        ::stat(path.c_str(), &status);
        EXPECT_EQ(std::count(marked.begin(), marked.end(), static_cast<unsigned long>(status.st_ino)), 0) << "a user's file was noted";
    });
}

// Opens of an infected file whose name is taken away (renamed to a name not examined,
// or unlinked) while they are asked about: none reads it.
TEST(RememberedVerdicts, ANameChangedWhileTheFileIsAskedAboutLetsNoOpenReadIt)
{
    onEachFileSystem(
        [](GuardWorld&, const std::string& top, const std::string& kind, ContentService&) {
            std::filesystem::create_directories(top);
            const Contents contents = contentsFor(Use::Read);
            const int rounds = kind == "ext4" ? 1500 : 300;
            for (const char* way : { "rename", "unlink" }) {
                SCOPED_TRACE(way);
                const std::string folder = userFolder(top, way);
                const std::string path = folder + "/x.exe";
                const std::string away = folder + "/x.dat";
                int read = 0;
                for (int i = 0; i < rounds; ++i) {
                    writeAs(path, contents.infected, kUser, 0644);
                    std::atomic<int> done { 0 };
                    auto open = [&] {
                        if (plainUser({ "read", path }) == kDone)
                            ++read;
                        ++done;
                    };
                    std::thread first(open);
                    std::thread second(open);
                    std::this_thread::sleep_for(std::chrono::microseconds(100 + 53 * (i % 30)));
                    if (std::string_view(way) == "rename")
                        ::rename(path.c_str(), away.c_str());
                    else
                        ::unlink(path.c_str());
                    first.join();
                    second.join();
                    ::unlink(away.c_str());
                    ::unlink(path.c_str());
                }
                EXPECT_EQ(read, 0) << "opens that read the infected file, of " << 2 * rounds;
            }
        },
        300us);
}

TEST(RememberedVerdicts, OnlyTheRefusedFileIsRefusedAtOnceNotANewFileUnderItsName)
{
    onEachFileSystem([](GuardWorld&, const std::string& top, const std::string&, ContentService& service) {
        std::filesystem::create_directories(top);
        const Contents contents = contentsFor(Use::Read);
        const std::string folder = userFolder(top, "refused");
        const std::string path = folder + "/x.exe";
        writeAs(path, contents.infected, kUser, 0644);
        EXPECT_EQ(plainUser({ "read", path }), kRefused);
        // Refused at once again, also under a name not examined.
        const int asked = service.asked();
        EXPECT_EQ(plainUser({ "read", path }), kRefused);
        const std::string renamed = folder + "/x.dat";
        ASSERT_EQ(::rename(path.c_str(), renamed.c_str()), 0);
        EXPECT_EQ(plainUser({ "read", renamed }), kRefused) << "the refused file passed under a name not examined";
        EXPECT_EQ(service.asked(), asked) << "the refused file was asked about again";
        ASSERT_EQ(::unlink(renamed.c_str()), 0);
        // A clean file saved under the refused name (on ext4 often with its inode
        // number) is asked about and opens.
        writeAs(path, contents.clean, kUser, 0644);
        EXPECT_EQ(plainUser({ "read", path }), kDone) << "a new clean file under the refused name was refused";
        EXPECT_EQ(service.asked(), asked + 1);
    });
}

// The speed stays where it is sound: files only root can change are still noted.
TEST(RememberedVerdicts, FilesOnlyRootCanChangeAreStillNotedAndAUsersFolderKeepsOnlyTheCleanNote)
{
    onEachFileSystem([](GuardWorld& world, const std::string& top, const std::string&, ContentService&) {
        std::filesystem::create_directories(top + "/system");
        ASSERT_EQ(::chmod((top + "/system").c_str(), 0755), 0);
        const std::string folder = userFolder(top, "mixed");
        auto inodeOf = [](const std::string& path) {
            struct stat status {};
            ::stat(path.c_str(), &status);
            return static_cast<unsigned long>(status.st_ino);
        };
        auto noted = [&](const std::string& path) {
            const std::vector<unsigned long> marked = world.cleanMarkedInodes();
            return std::count(marked.begin(), marked.end(), inodeOf(path)) != 0;
        };
        struct Row {
            std::string path;
            uid_t owner;
            mode_t mode;
            bool noted;
        };
        const Row rows[] = {
            { top + "/system/tool.exe", 0, 0644, true },
            { top + "/system/data.dat", 0, 0644, true },
            { top + "/system/shared.exe", 0, 0664, false },
            { top + "/system/everyones.exe", 0, 0646, false },
            { top + "/system/users.exe", kUser, 0644, false },
            { folder + "/roots.exe", 0, 0644, true },
            // The user could rename it to a name that is examined.
            { folder + "/roots.dat", 0, 0644, false },
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            writeAs(row.path, "clean content", row.owner, row.mode);
            ASSERT_EQ(plainUser({ "read", row.path }), kDone);
            EXPECT_EQ(noted(row.path), row.noted);
        }
    });
}

// A file system on a loop device whose image a user owns can be changed beneath the
// guard (the user writes the image): none of its files is noted, root's neither.
TEST(RememberedVerdicts, NoFileIsNotedOnAnImageAUserCanWrite)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        GuardWorld world(root);
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.connect());
        std::string why;
        if (!mountWatchedExt4(world, root + "/users.img", root + "/users", why, kUser)) {
            std::printf("left out: %s\n", why.c_str());
            return;
        }
        {
            ContentService service(world);
            const std::string tool = root + "/users/tool.exe";
            const std::string data = root + "/users/data.dat";
            writeAs(tool, "clean content", 0, 0644);
            writeAs(data, "clean content", 0, 0644);
            ASSERT_EQ(plainUser({ "read", tool }), kDone);
            ASSERT_EQ(plainUser({ "read", data }), kDone);
            const std::vector<unsigned long> marked = world.cleanMarkedInodes();
            for (const std::string& path : { tool, data }) {
                struct stat status {};
                ::stat(path.c_str(), &status);
                EXPECT_EQ(std::count(marked.begin(), marked.end(), static_cast<unsigned long>(status.st_ino)), 0) << path << " was noted";
            }
        }
        EXPECT_EQ(std::system(("umount '" + root + "/users'").c_str()), 0);
        world.disconnect();
        EXPECT_EQ(world.stopDaemon(), 0) << world.daemonLog();
    });
}

} // namespace
} // namespace vz::daemon::test

/*
 * Checks the file helpers against the real file system: moves and copies that never replace a
 * name, CRLF line files appended whole and read back, exclusive creation, replacement without a
 * leftover temporary, link handling, private folders, short paths, memory files and locking.
 * Several tests fork a child that drops its permission-override capabilities or gets a file-size
 * limit, and the child reports back through its exit code or a pipe. Tests that need a second file
 * system use /dev/shm. When /dev/shm shares the temporary folder's device they either skip or test
 * only the one place.
 */
#include "common/files.h"
#include "common/folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vz::files {

using test::readAll;
using test::TempDir;

TEST(Files, MoveNeverReplacesAnExistingFile)
{
    TempDir dir;
    auto a = dir.write("a", "first");
    auto b = dir.write("b", "second");
    // Both names exist, so the move fails with EEXIST and leaves each file's content as it was.
    auto r = moveNoReplace(a, b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(readAll(a), "first");
    EXPECT_EQ(readAll(b), "second");

    // c is only a path with nothing written there, so this move has a free target.
    auto c = dir.file("c");
    ASSERT_TRUE(moveNoReplace(a, c).ok());
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(readAll(c), "first");
}

TEST(Files, MoveAcrossFileSystemsKeepsExactlyOneCopy)
{
    TempDir here;
    auto other = status("/dev/shm");
    auto mine = status(here.path());
    // The same device number means a rename would stay within one file system and test nothing
    // across devices, so the test skips.
    if (!other || !mine || other->device == mine->device)
        GTEST_SKIP() << "no second file system to move to";
    // The process ID keeps parallel runs from colliding on the shared /dev/shm name.
    std::string target = "/dev/shm/vz-move-test-" + std::to_string(::getpid());
    // The content is large, so a partial copy across devices would show as a length mismatch; the
    // chmod then checks that the mode travels with the content.
    std::string content(300000, 'x');
    auto src = here.write("big", content);
    ::chmod(src.c_str(), 0640);
    ASSERT_TRUE(moveNoReplace(src, target).ok());
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(readAll(target), content);
    // The comparison with 0640u shows that mode holds the permission bits without the file type.
    EXPECT_EQ(status(target)->mode, 0640u);

    // Back again onto an existing name: refused, both files stay as they are.
    auto blocker = here.write("big", "other");
    // target sits on /dev/shm and blocker in the temporary folder, so this refusal is checked on
    // the path that crosses devices.
    EXPECT_FALSE(moveNoReplace(target, blocker).ok());
    EXPECT_EQ(readAll(target), content);
    EXPECT_EQ(readAll(blocker), "other");
    // target lies outside the temporary folder and is removed here.
    ASSERT_TRUE(remove(target).ok());
}

// The held file's moves and copies, within a file system and across one: content and
// access kept, no name replaced, and a name that no longer is the tested file left.
TEST(Folder, MovesAndCopiesOfTheTestedFileKeepItsContentAndAccessAndReplaceNothing)
{
    TempDir here;
    // The first place always shares the temporary folder's file system. A second place on /dev/shm
    // is added only when its device differs and the folder can be created.
    std::vector<std::string> places { here.mkdir("to") };
    const std::string other = "/dev/shm/vz-folder-test-" + std::to_string(::getpid());
    auto shm = status("/dev/shm");
    if (shm && shm->device != status(here.path())->device && ::mkdir(other.c_str(), 0700) == 0)
        places.push_back(other);
    const std::string content(300000, 'x');
    for (const auto& place : places) {
        SCOPED_TRACE(place);
        // f is written again on each pass because the previous pass moved it away and then
        // replaced it with other content.
        auto src = here.write("f", content);
        ::chmod(src.c_str(), 0640);
        auto from = Folder::open(here.path());
        auto to = Folder::open(place);
        ASSERT_TRUE(from && to);
        // held is an open handle to f. Later calls pass the name together with the handle, so the
        // folder can check that the name still is this file.
        auto held = from->openFile("f");
        ASSERT_TRUE(held);

        ASSERT_TRUE(to->copyInto(*held, "copy").ok());
        EXPECT_EQ(readAll(place + "/copy"), content);
        EXPECT_EQ(status(place + "/copy")->mode, 0640u);
        // A second copy to the same name is refused, just as a move is.
        EXPECT_EQ(to->copyInto(*held, "copy").error().code, EEXIST);
        // A copy kept beside a set-user-ID program is no second such program.
        ::chmod(src.c_str(), 06755);
        // 06755 adds set-user-ID and set-group-ID; the expected 0755 shows WithoutSetIds drops
        // exactly those two bits and keeps the rest.
        ASSERT_TRUE(to->copyInto(*held, "plain", Folder::Access::WithoutSetIds).ok());
        EXPECT_EQ(status(place + "/plain")->mode, 0755u);
        ::chmod(src.c_str(), 0640);

        // The move is refused with EEXIST because copy exists from the first step, and the source
        // stays in place.
        EXPECT_EQ(from->moveFile("f", *held, *to, "copy").error().code, EEXIST);
        EXPECT_EQ(readAll(src), content);
        ASSERT_TRUE(from->moveFile("f", *held, *to, "moved").ok());
        EXPECT_FALSE(exists(src));
        EXPECT_EQ(readAll(place + "/moved"), content);
        EXPECT_EQ(status(place + "/moved")->mode, 0640u);

        // The name now names another file: nothing moves.
        here.write("f", "another");
        // f now names a new file, not the held one. The move reports a changed entry, creates
        // nothing under "again" and leaves the new f untouched.
        EXPECT_TRUE(isEntryChanged(from->moveFile("f", *held, *to, "again").error()));
        EXPECT_FALSE(exists(place + "/again"));
        EXPECT_EQ(readAll(src), "another");
        // /dev/shm is not inside the temporary folder, so the names made in each place are removed
        // by hand after each pass.
        for (const char* name : { "copy", "plain", "moved" })
            ::unlink((place + "/" + name).c_str());
    }
    // places holds two entries only when the /dev/shm folder was made above.
    if (places.size() > 1)
        ::rmdir(other.c_str());

    // The file system's type as statfs answers it: proc's for /proc.
    auto proc = Folder::open("/proc");
    ASSERT_TRUE(proc);
    // valueOr(0) turns a failed query into 0, which the comparison then rejects.
    EXPECT_EQ(proc->fileSystemType().valueOr(0), 0x9fa0u);
    auto link = here.path() + "/to-proc";
    ASSERT_EQ(::symlink("/proc", link.c_str()), 0);
    auto top = Folder::open(here.path());
    // When opening a subfolder, a symbolic link is not followed unless asked, so only the
    // FollowLinks::Yes call succeeds.
    EXPECT_FALSE(top->openSubfolder("to-proc").ok());
    EXPECT_TRUE(top->openSubfolder("to-proc", FollowLinks::Yes).ok());
}

TEST(Files, CopyOverwritesOnlyWhenAsked)
{
    TempDir dir;
    auto a = dir.write("a", "new");
    auto b = dir.write("b", "old");
    // Without Overwrite::Yes an existing target is refused and keeps its content.
    EXPECT_FALSE(copyFile(a, b, Overwrite::No).ok());
    EXPECT_EQ(readAll(b), "old");
    ASSERT_TRUE(copyFile(a, b, Overwrite::Yes).ok());
    EXPECT_EQ(readAll(b), "new");
    EXPECT_EQ(readAll(a), "new");
    // A missing source fails even with overwrite allowed, and the target keeps the content it had.
    EXPECT_FALSE(copyFile(dir.file("missing"), b, Overwrite::Yes).ok());
    EXPECT_EQ(readAll(b), "new");
}

TEST(Files, LinesAreWrittenWithCrLfAndReadWithoutIt)
{
    TempDir dir;
    auto f = dir.file("log.dat");
    ASSERT_TRUE(appendLines(f, { "one", "two" }).ok());
    ASSERT_TRUE(appendLines(f, { "", "three" }).ok());
    // Each line gets CRLF, and an empty line still gets its own line end.
    EXPECT_EQ(readAll(f), "one\r\ntwo\r\n\r\nthree\r\n");
    auto lines = readLines(f);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, (std::vector<std::string> { "one", "two", "", "three" }));

    // Only a CR right before the LF is a line end; a lone CR stays, a last line
    // without a line end still counts.
    auto g = dir.write("mixed", "a\rb\r\nc\nlast");
    // Traced: "a\rb\r\n" ends at the CR LF pair and keeps its inner CR, "c\n" ends at the bare LF,
    // and "last" is the tail without a line end.
    EXPECT_EQ(*readLines(g), (std::vector<std::string> { "a\rb", "c", "last" }));
}

TEST(Files, AppendNeverCreatesAFolder)
{
    TempDir dir;
    // The missing Reports folder makes the append fail; the folder is not created for it.
    EXPECT_FALSE(appendLines(dir.file("Reports/index.dat"), { "x" }).ok());
    EXPECT_FALSE(exists(dir.file("Reports")));
}

TEST(Files, AppendAfterACutLastLineStartsOnALineOfItsOwn)
{
    // Each case pairs a file's content before one append of "new" with the content expected after
    // it.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        { "", "new\r\n" },
        { "whole\r\n", "whole\r\nnew\r\n" },
        { "whole\n", "whole\nnew\r\n" },
        { "cut", "cut\r\nnew\r\n" },
        { "cut in its line end\r", "cut in its line end\r\nnew\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TempDir dir;
        auto f = dir.write("log.dat", c.before);
        ASSERT_TRUE(appendLines(f, { "new" }).ok());
        EXPECT_EQ(readAll(f), c.after);
        // In every case the last line read back is "new", so no earlier partial line swallowed it.
        EXPECT_EQ(readLines(f)->back(), "new");
    }
}

// Runs fn in a child without the right to pass over file permissions, as an
// ordinary user is: 0 when fn holds, 1 when not, 2 when the right cannot be dropped.
int withoutPermissionOverride(const std::function<bool()>& fn)
{
    // The capabilities are dropped in a forked child so the test process keeps its own rights.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Version 3 of the capability interface uses two 32-bit data words, and pid 0 selects the
        // calling process.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(2);
        // cap / 32 picks the data word and cap % 32 the bit within it. Only the effective set is
        // changed.
        for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            data[cap / 32].effective &= ~(1u << (cap % 32));
        // A refused capset exits with 2, which callers read as "the rights cannot be dropped
        // here".
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as 1, the same as fn failing.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST(Files, AppendWithoutReadAccessStillAppends)
{
    TempDir dir;
    auto f = dir.write("log.dat", "whole\r\n");
    ASSERT_EQ(::chmod(f.c_str(), 0200), 0); // the owner may write, nobody may read
    // In the child, a read open is the probe: if it still succeeds, the capability drop had no
    // effect.
    int result = withoutPermissionOverride([&] {
        if (::open(f.c_str(), O_RDONLY | O_CLOEXEC) >= 0)
            return false; // still reads everything: the test shows nothing
        // appendLines has to succeed with write permission alone.
        return appendLines(f, { "new" }).ok();
    });
    if (result == 2)
        GTEST_SKIP() << "permissions cannot be enforced here";
    EXPECT_EQ(result, 0);
    // Read access is given back so the parent can check the content.
    ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
    EXPECT_EQ(readAll(f), "whole\r\nnew\r\n");
}

TEST(Files, AnAppendThatDoesNotFitLeavesTheFileAsItWas)
{
    TempDir dir;
    // "cut" is a last line without a line end, so the first append first adds CRLF; those 5 bytes
    // are the 5 subtracted below.
    auto f = dir.write("log.dat", "cut");
    const std::vector<std::string> entry { std::string(300, 'x'), std::string(200, 'y') };
    // A child whose files may not grow beyond 4 KB, as on a full disk: it appends
    // until an append fails and says how many went in and with which error.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 4096 bytes.
        rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int report[2] = { 0, 0 };
        // report[0] counts successful appends, up to 100, and report[1] takes the error code of
        // the first failing one.
        for (; report[0] < 100; ++report[0]) {
            auto r = appendLines(f, entry);
            if (!r) {
                report[1] = r.error().code;
                break;
            }
        }
        // The child's memory is its own, so both ints reach the parent through the pipe.
        ssize_t written = ::write(pipeFds[1], report, sizeof report);
        ::_exit(written == sizeof report ? 0 : 1);
    }
    int report[2] = { 0, 0 };
    // A short read means the child did not report.
    ASSERT_EQ(::read(pipeFds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string whole = joinLinesCrLf(entry);
    // With its CRLFs each entry is 300 + 2 + 200 + 2 = 504 bytes, and 5 bytes are already taken.
    // So (4096 - 5) / 504 = 8 whole entries fit, and the ninth fails.
    EXPECT_EQ(report[0], static_cast<int>((4096 - 5) / whole.size()));
    EXPECT_EQ(report[1], EFBIG);
    std::string expected = "cut\r\n";
    for (int i = 0; i < report[0]; ++i)
        expected += whole;
    // The file holds the completed cut line and the whole entries, with nothing of the append that
    // failed.
    EXPECT_EQ(readAll(f), expected);

    // Without the limit the next entry follows the whole ones directly.
    ASSERT_TRUE(appendLines(f, { "next" }).ok());
    EXPECT_EQ(readAll(f), expected + "next\r\n");
}

TEST(Files, CreateExclusiveNeverTakesAnExistingName)
{
    TempDir dir;
    auto f = dir.file("report.txt");
    // createExclusive makes an empty file under a free name.
    ASSERT_TRUE(createExclusive(f).ok());
    EXPECT_TRUE(exists(f));
    EXPECT_EQ(readAll(f), "");

    auto again = createExclusive(f);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);

    // A dangling link is a taken name too: nothing is created where it points.
    auto link = dir.file("link.txt");
    // target.txt does not exist, so the link dangles.
    ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), link.c_str()), 0);
    auto linked = createExclusive(link);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, EEXIST);
    // The link was not followed to create its target.
    EXPECT_FALSE(exists(dir.file("target.txt")));

    auto missing = createExclusive(dir.file("Reports/report.txt"));
    ASSERT_FALSE(missing.ok());
    // A missing parent folder gives ENOENT, and nothing is created.
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Files, ConcurrentAppendersNeverInterleave)
{
    TempDir dir;
    auto f = dir.file("shared.dat");
    // Each line is "writerN" plus 500 letters plus CRLF, 509 bytes, so one entry of 9 lines is
    // 4581 bytes.
    constexpr int writers = 4, entries = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::vector<std::string> entry;
            for (int line = 0; line < 9; ++line)
                entry.push_back("writer" + std::to_string(w) + std::string(500, 'a' + w));
            for (int i = 0; i < entries; ++i)
                ASSERT_TRUE(appendLines(f, entry).ok());
        });
    }
    for (auto& t : threads)
        t.join();
    auto lines = *readLines(f);
    ASSERT_EQ(lines.size(), static_cast<size_t>(writers * entries * 9));
    // Entries start at multiples of 9, and every line of a block equals its first.
    for (size_t i = 0; i < lines.size(); i += 9) {
        for (size_t j = 1; j < 9; ++j)
            ASSERT_EQ(lines[i + j], lines[i]) << "entry at line " << i << " was split";
    }
}

TEST(Files, ReplaceLeavesNoTemporaryBehind)
{
    TempDir dir;
    auto f = dir.write("index.dat", "old content");
    // replaceFile takes the whole new content as one string.
    ASSERT_TRUE(replaceFile(f, "new\r\n").ok());
    EXPECT_EQ(readAll(f), "new\r\n");
    // Exactly one entry shows that no temporary file was left beside the target.
    auto entries = *listDirectory(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "index.dat");
    // A folder that does not exist: fails, creates nothing.
    EXPECT_FALSE(replaceFile(dir.file("none/index.dat"), "x").ok());
}

TEST(Files, StatusAndListingDoNotFollowLinksUnlessAsked)
{
    TempDir dir;
    dir.mkdir("sub");
    ASSERT_EQ(::symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
    // With FollowLinks::No the link itself is reported; with Yes, the folder it points to.
    EXPECT_EQ(status(dir.file("link"), FollowLinks::No)->kind, FileKind::Symlink);
    EXPECT_EQ(status(dir.file("link"), FollowLinks::Yes)->kind, FileKind::Directory);
    // The listing reports the link as a link, not as the folder it points to.
    for (const auto& e : *listDirectory(dir.path()))
        EXPECT_EQ(e.kind, e.name == "sub" ? FileKind::Directory : FileKind::Symlink) << e.name;
}

TEST(Files, PrivateFolders)
{
    TempDir dir;
    // A private folder gets mode 0700.
    ASSERT_TRUE(makeFolder(dir.file("p"), FolderAccess::Private).ok());
    EXPECT_EQ(status(dir.file("p"))->mode, 0700u);
    // Making a folder that already exists fails.
    EXPECT_FALSE(makeFolder(dir.file("p")).ok());
}

} // namespace vz::files

namespace vz::files {

TEST(Files, AnOpenFileHasAShortPathToTheSameContent)
{
    test::TempDir dir;
    // The path grows from "x" in segments of 21 characters until it reaches 300: 1 + 15 × 21 =
    // 316.
    std::string folder = "x";
    while (folder.size() < 300)
        folder += "/0123456789abcdefghij";
    auto f = dir.write(folder + "/file", "content");
    auto opened = openForReading(f);
    ASSERT_TRUE(opened.ok());
    // The short path stays under 32 characters and still reads the opened file's content.
    EXPECT_LT(opened->shortPath().size(), 32u);
    EXPECT_EQ(test::readAll(opened->shortPath()), "content");
    EXPECT_FALSE(openForReading(dir.file("missing")).ok());
}

TEST(Files, AMemoryFileHoldsExactlyItsLastContent)
{
    auto memory = MemoryFile::create("test");
    ASSERT_TRUE(memory.ok()) << memory.error().text();
    // Longer contents are followed by shorter ones, including an empty one, so a leftover tail of
    // an earlier content would show.
    const std::string contents[] = { "a longer first content", "short", "", std::string(100000, 'x') + "end", "z" };
    for (const std::string& content : contents) {
        ASSERT_TRUE(memory->replaceContent(content).ok());
        EXPECT_EQ(readAll(memory->shortPath()), content) << "no rest of an earlier, longer content";
    }
    auto other = MemoryFile::create("test");
    ASSERT_TRUE(other.ok());
    // Two memory files created with the same name still get different paths.
    EXPECT_NE(other->shortPath(), memory->shortPath());
}

TEST(Files, SwapFilesAreListedByName)
{
    // Whatever the machine uses, every listed swap file is a path.
    for (const auto& swap : activeSwapFiles())
        EXPECT_EQ(swap.front(), '/') << swap;
}

} // namespace vz::files

#include <sys/wait.h>

namespace vz::files {

TEST(Files, AnEntryAppendedDuringALockedRewriteIsNeverLost)
{
    test::TempDir dir;
    // Two forked children share the file. One appends 300 entries without taking a lock in this
    // code, and the other rewrites the file 200 times under an exclusive lock.
    auto f = dir.file("viridx.dat");
    // The seed gives the rewriter a line to drop, so each rewrite really changes the file.
    ASSERT_TRUE(appendLines(f, { "seed" }).ok());
    constexpr int entries = 300;
    pid_t appender = ::fork();
    if (appender == 0) {
        for (int i = 0; i < entries; ++i) {
            if (auto r = appendLines(f, { "entry " + std::to_string(i) }); !r) {
                std::fprintf(stderr, "append: %s\n", r.error().text().c_str());
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    // Rewrite the file again and again (dropping only the seed) while entries come in.
    pid_t rewriter = ::fork();
    if (rewriter == 0) {
        for (int i = 0; i < 200; ++i) {
            // lock lives until the end of the pass, so it spans both the read and the replace.
            auto lock = FileLock::lockExclusive(f);
            if (!lock) {
                std::fprintf(stderr, "lock: %s\n", lock.error().text().c_str());
                ::_exit(1);
            }
            auto lines = readLines(f);
            if (!lines) {
                std::fprintf(stderr, "read: %s\n", lines.error().text().c_str());
                ::_exit(1);
            }
            std::vector<std::string> kept;
            for (auto& l : *lines) {
                if (l != "seed")
                    kept.push_back(l);
            }
            // An entry appended between readLines and replaceFile would be lost here unless
            // appends wait for the lock.
            if (auto r = replaceFile(f, joinLinesCrLf(kept)); !r) {
                std::fprintf(stderr, "replace: %s\n", r.error().text().c_str());
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    for (pid_t child : { appender, rewriter }) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = *readLines(f);
    std::set<std::string> seen(lines.begin(), lines.end());
    // Every appended entry has to survive however the rewrites interleaved with it.
    for (int i = 0; i < entries; ++i)
        EXPECT_TRUE(seen.count("entry " + std::to_string(i))) << "entry " << i << " was lost";
    // Locking a file that does not exist fails.
    EXPECT_FALSE(FileLock::lockExclusive(dir.file("missing")).ok());
}

} // namespace vz::files

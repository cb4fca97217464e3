// The whole guard on the real kernel: QelAVSrv with its daemon, engine and records, in
// a private mount namespace; only mounts of that namespace are watched.
#include "common/service_command.h"
#include "platform/atoms/file_atom_table.h"
#include "platform/services/start_stop_daemon_service_manager.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_protocol.h"
#include "common/environment.h"
#include "tests/outside/savapi/engine_samples.h"
#include "tests/service/host/service_world.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <thread>

namespace vz::service::test {
namespace {

// A refusal comes at once; the bound only keeps a loaded machine from failing the test,
// and stays below the driver's 10 s time-out, after which an unanswered open passes.
constexpr std::chrono::milliseconds kRefused { 8000 };
constexpr std::chrono::milliseconds kPasses { 5000 };

std::uint32_t send(std::uint32_t code, std::string_view payload = {})
{
    platform::UnixWindowChannel channel;
    return SendServiceCommand(channel, code, payload);
}

// Lets a plain user reach what lies under `folder` (the test's own temporary folders).
void openToOthers(std::filesystem::path folder)
{
    for (; folder != "/tmp" && folder.has_parent_path() && folder != "/"; folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
}

struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
};

std::optional<FileOwner> ownerOf(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileOwner { status.st_uid, status.st_gid, status.st_mode & 07777u };
}

std::string mailWith(const std::string& attachment)
{
    return "Subject: report\r\n"
           "Content-Type: multipart/mixed; boundary=\"----=_A\"\r\n"
           "\r\n"
           "------=_A\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "see attached\r\n"
           "------=_A\r\n"
           "Content-Type: application/octet-stream; name=\"report.com\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"report.com\"\r\n"
           "\r\n"
        + vz::test::base64(attachment) + "\r\n------=_A--\r\n";
}

TEST(GuardService, InfectedFilesAreRefusedAndRecordedAndExcludedFoldersAreNotTested)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        // The engine's own files on the guarded file system: its opens reach the guard.
        const std::string engineFiles = std::string(root) + "/engine-files";
        std::filesystem::create_directories(engineFiles);
        ::chmod(engineFiles.c_str(), 01777);
        writeFile(world.app() + "QelAv.SCH", "[Engine]\nTempFolder=" + engineFiles + "\n");
        ASSERT_TRUE(world.startService());
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        const std::string program = writeFile(world.files() + "prog", kTestVirus, 0755);
        const std::string clean = writeFile(world.files() + "clean.exe", "just text");
        const std::string installed = writeFile(world.app() + "sample.exe", kTestVirus);

        ChildOpen refused(infected);
        EXPECT_EQ(refused.result(kRefused), EPERM) << world.serviceLog();
        ChildOpen again(infected);
        EXPECT_EQ(again.result(kRefused), EPERM);
        ChildOpen run(program, ChildOpen::Kind::Exec);
        EXPECT_EQ(run.result(kRefused), EPERM);
        ChildOpen opened(clean);
        EXPECT_EQ(opened.result(kPasses), 0);
        ChildOpen ours(installed);
        EXPECT_EQ(ours.result(kPasses), 0) << "a file of the installation folder was tested";
        // The guard tested through the shared engine, whose opens the daemon leaves alone:
        // an archive's members, which libclamav writes to files of its own, among them.
        std::filesystem::copy_file("/usr/share/clamav-testfiles/clam.zip", world.files() + "archive.zip");
        ChildOpen archive(world.files() + "archive.zip");
        EXPECT_EQ(archive.result(kRefused), EPERM);
        // libclamav takes an office file's macros apart into files it opens again by name.
        ChildOpen document(writeFile(world.files() + "sheet.xls", vz::test::engine::spreadsheetWithMacroSheet()));
        EXPECT_TRUE(document.result(kPasses).has_value()) << "the shared engine's own open waited for the guard";
        const std::string log = world.serviceLog();
        EXPECT_NE(log.find("the shared engine serves the scans of every program"), std::string::npos) << log;
        EXPECT_NE(log.find("vodazedad-engine: pid " + std::to_string(world.servicePid()) + " uid 0: connected"), std::string::npos)
            << "the guard's own engine handle is the shared engine's: " << log;
        EXPECT_NE(readText(environment::runtimeFolder() + "/services/QelAVMon.log").find("the guard service's engine, are left alone"), std::string::npos);

        // A file found clean and filled right after (a download run as it is saved) is
        // tested again at its next open, though its name was the last one examined.
        const std::string late = writeFile(world.files() + "late.exe", "");
        ChildOpen empty(late);
        EXPECT_EQ(empty.result(kPasses), 0);
        writeFile(late, kTestVirus);
        ChildOpen filled(late);
        EXPECT_EQ(filled.result(kRefused), EPERM) << "a file changed since its test was let through";

        // Each detection once: the second open of x.exe was refused by the driver alone.
        EXPECT_EQ(world.countLines("index.dat", "***"), 4);
        EXPECT_EQ(world.countLines("index.dat", infected), 1);
        EXPECT_EQ(world.countLines("index.dat", program), 1);
        EXPECT_EQ(world.countLines("viridx.dat", infected), 1);
        EXPECT_EQ(world.countLines("viridx.dat", program), 1);

        // A running on-demand scan reads its folder unasked (this process stands for
        // it); any other process opening a file there is asked about as ever.
        std::filesystem::create_directories(world.files() + "scan");
        const std::string scanned = writeFile(world.files() + "scan/y.exe", kTestVirus);
        EXPECT_EQ(send(service_command::ScanFolder, world.files() + "scan"), 0u);
        {
            const int own = ::open(scanned.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(own, 0) << "the scan's own open was refused: " << std::strerror(errno);
            if (own >= 0)
                ::close(own);
        }
        ChildOpen during(scanned);
        EXPECT_EQ(during.result(kRefused), EPERM) << "the scan switched the guard off for its folder";
        EXPECT_EQ(send(service_command::ScanFolder, ""), 0u);
        // Another file in between: the driver does not ask again about the file it
        // has just let through.
        ChildOpen between(clean);
        EXPECT_EQ(between.result(kPasses), 0);
        ChildOpen after(scanned);
        EXPECT_EQ(after.result(kRefused), EPERM);
        // The clean file, which the kernel has spared the question since its test, is
        // tested again once written.
        writeFile(clean, kTestVirus);
        ChildOpen rewritten(clean);
        EXPECT_EQ(rewritten.result(kRefused), EPERM) << "a file written since it was found clean passed untested";

        // The system's own folder: a file under /usr is never tested.
        if (::mount("vz-usr", "/usr/local/src", "tmpfs", 0, "size=8m") == 0) {
            const std::string system = writeFile("/usr/local/src/z.exe", kTestVirus);
            ChildOpen underUsr(system);
            EXPECT_EQ(underUsr.result(kPasses), 0);
            ::umount2("/usr/local/src", MNT_DETACH);
        }

        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
        EXPECT_TRUE(world.endsWithin("QelAVMon", kPasses)) << "the daemon outlived its service";
        ChildOpen free(infected);
        EXPECT_EQ(free.result(kPasses), 0) << "an open was refused after the guard stopped";
    });
}

// The repairable test family's block, kept as hexadecimal text so that no source or
// binary of the tests is itself detected.
std::string appendedTestBlock()
{
    const std::string_view hex = "3c3c565a2d52455041495241424c452d544553542d424c4f434b3e3e0a54686973206861726d6c65737320626c6f"
                                 "636b207374616e647320696e20666f7220616e20617070656e64696e672076697275732e0a";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// The companion's name hides nothing: a copy of a program under it, or a link to a
// shell under it, opens files like any program (the installation's own programs are
// known by their executable's file, never by a name). And a program the loader maps
// after opening it only for reading is tested by its content.
TEST(GuardService, ProgramsNamedLikeTheCompanionAndProgramsTheLoaderMapsAreTested)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        const std::string first = writeFile(world.files() + "x.exe", kTestVirus);
        const std::string second = writeFile(world.files() + "y.exe", kTestVirus);
        const std::string clean = writeFile(world.files() + "clean.txt", "just text");
        const std::string copy = world.files() + "quillenbark.exe";
        std::filesystem::copy_file("/bin/cat", copy);
        ::chmod(copy.c_str(), 0755);
        std::filesystem::create_directories(world.files() + "link");
        const std::string link = world.files() + "link/quillenbark.exe";
        std::filesystem::create_symlink("/bin/sh", link);
        const std::string program = world.files() + "prog";
        std::filesystem::copy_file("/bin/true", program);
        std::ofstream(program, std::ios::binary | std::ios::app) << appendedTestBlock();

        ChildOpen readsClean({ copy, clean });
        EXPECT_EQ(readsClean.result(kRefused), 0) << world.serviceLog();
        ChildOpen copied({ copy, first });
        EXPECT_EQ(copied.result(kRefused), -1) << "a copy named like the companion read an infected file";
        ChildOpen linked({ link, "-c", "exec 3< " + second });
        EXPECT_EQ(linked.result(kRefused), -1) << "a shell linked under the companion's name read an infected file";
        ChildOpen loaded({ "/lib64/ld-linux-x86-64.so.2", program });
        EXPECT_EQ(loaded.result(kRefused), -1) << "the loader ran an infected program";

        // A program of the installation run by root is left alone; run by a user (who
        // could have it load a library of the user's choice) it is not.
        const std::string ours = world.app() + "helper";
        std::filesystem::copy_file("/bin/cat", ours);
        ::chmod(ours.c_str(), 0755);
        const std::string third = writeFile(world.files() + "z.exe", kTestVirus);
        const std::string fourth = writeFile(world.files() + "w.exe", kTestVirus);
        openToOthers(world.files());
        openToOthers(world.app());
        ChildOpen byRoot({ ours, third });
        EXPECT_EQ(byRoot.result(kRefused), 0) << "the installation's own program was refused as root";
        ChildOpen byUser(std::function<int()>([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return errno;
            ::execl(ours.c_str(), ours.c_str(), fourth.c_str(), nullptr);
            return errno;
        }));
        EXPECT_EQ(byUser.result(kRefused), -1) << "the installation's program run by a user read an infected file";

        EXPECT_EQ(world.countLines("index.dat", first), 1);
        EXPECT_EQ(world.countLines("index.dat", second), 1);
        EXPECT_EQ(world.countLines("index.dat", program), 1);
        EXPECT_EQ(world.countLines("index.dat", third), 0);
        EXPECT_EQ(world.countLines("index.dat", fourth), 1);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// A "\" in a file's own name reaches the service as the daemon escapes it and comes
// back as the real path: the file is tested and recorded under its own name.
TEST(GuardService, AFileWithABackslashInItsNameIsTestedUnderItsRealPath)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        std::filesystem::create_directories(world.files() + "a\\b");
        const std::string infected = writeFile(world.files() + "a\\b/x\\y.exe", kTestVirus);
        ChildOpen refused(infected);
        EXPECT_EQ(refused.result(kRefused), EPERM) << world.serviceLog();
        EXPECT_EQ(world.countLines("index.dat", infected), 1);
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// With VODAZEDAD_GUARD_ROOTS (which every test sets to its own tmpfs) a file system
// outside the roots is never watched, though the service names it with the others.
TEST(GuardService, OnlyTheFileSystemsOfTheGuardRootsAreWatched)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        char outside[] = "/tmp/vz-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(outside), nullptr);
        // Mounted in this private namespace only, before the guard starts.
        ASSERT_EQ(::mount("vz-outside", outside, "tmpfs", 0, "size=8m"), 0);
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        ChildOpen inside(writeFile(world.files() + "x.exe", kTestVirus));
        EXPECT_EQ(inside.result(kRefused), EPERM) << world.serviceLog();
        ChildOpen beyond(writeFile(std::string(outside) + "/x.exe", kTestVirus));
        EXPECT_EQ(beyond.result(kPasses), 0) << "a file system outside the roots was watched";
        // The daemon was asked to watch it with the other drives and refused.
        const std::string daemonLog = readText(environment::runtimeFolder() + "/services/QelAVMon.log");
        EXPECT_NE(daemonLog.find(std::string(outside) + "/ lies outside VODAZEDAD_GUARD_ROOTS"), std::string::npos) << daemonLog;
        EXPECT_EQ(world.stopService(), 0);
        ::umount2(outside, MNT_DETACH);
        ::rmdir(outside);
    });
}

TEST(GuardService, CommandsFromAPlainUserAreRefusedAndChangeNothing)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        // The plain user reaches the service's window through the runtime folder.
        openToOthers(std::getenv("VODAZEDAD_RUNTIME_DIR"));
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        std::filesystem::create_directories(world.files() + "scan");
        const std::string scanned = writeFile(world.files() + "scan/y.exe", kTestVirus);

        const std::uint32_t refusedCodes[] = { service_command::GuardOn, service_command::GuardOff, service_command::ScanFolder,
            service_command::ReleaseEngine, service_command::ReloadEngine, service_command::Quit };
        for (std::uint32_t code : refusedCodes) {
            const std::string payload = code == service_command::ScanFolder ? world.files() + "scan" : "";
            EXPECT_TRUE(vz::test::runAsUnprivileged([&] { return send(code, payload) == 0; })) << code;
        }
        for (std::uint32_t code : refusedCodes)
            EXPECT_NE(world.serviceLog().find("refused command " + std::to_string(code) + " "), std::string::npos) << world.serviceLog();
        ChildOpen stillRefused(infected);
        EXPECT_EQ(stillRefused.result(kRefused), EPERM) << "a plain user's command changed the guard";
        ChildOpen folderStillTested(scanned);
        EXPECT_EQ(folderStillTested.result(kRefused), EPERM) << "a plain user's on-demand folder was taken";

        // Root may stop it: the command answers TRUE and the service ends.
        EXPECT_EQ(send(service_command::Quit), 1u);
        EXPECT_EQ(world.waitForExit(std::chrono::seconds(15)), 0) << "command 9 did not end the service";
    });
}

// Mail requests are the administrators': a plain user's is refused and changes
// nothing. Root's request for a user's message rewrites it keeping its owner, group and
// mode, deletes a clean one, tells the interceptor through the atom, and the guard is
// back on afterwards. (The sender's rights themselves are tested with the adapter.)
TEST(GuardService, MailRequestsAreTheAdministratorsAndKeepTheMessagesOwner)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t user = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        openToOthers(std::getenv("VODAZEDAD_RUNTIME_DIR"));
        openToOthers(world.files());
        const std::string mine = world.files() + "mine/";
        std::filesystem::create_directories(mine);
        ASSERT_EQ(::chown(mine.c_str(), user, group), 0);
        auto usersFile = [&](const std::string& path, const std::string& content) {
            writeFile(path, content, 0640);
            EXPECT_EQ(::chown(path.c_str(), user, group), 0);
            return path;
        };
        const std::string infected = usersFile(mine + "infected.eml", mailWith(kTestVirus));
        const std::string clean = usersFile(mine + "clean.eml", mailWith("just text"));
        const std::string guarded = writeFile(world.files() + "x.exe", kTestVirus);

        EXPECT_TRUE(vz::test::runAsUnprivileged([&] { return send(service_command::ScanMail, infected) == 0; }));
        EXPECT_NE(world.serviceLog().find("refused command 8 "), std::string::npos) << world.serviceLog();
        EXPECT_EQ(readText(infected), mailWith(kTestVirus)) << "a plain user's mail request was carried out";

        EXPECT_EQ(send(service_command::ScanMail, infected), 0u);
        EXPECT_EQ(send(service_command::ScanMail, clean), 0u);
        const std::string rewritten = readText(infected);
        EXPECT_NE(rewritten.find("Subject: [Vantrelo Vodazedad removed virus: "), std::string::npos) << rewritten << world.serviceLog();
        EXPECT_EQ(rewritten.find(vz::test::base64(kTestVirus)), std::string::npos);
        const auto owner = ownerOf(infected);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->uid, user);
        EXPECT_EQ(owner->gid, group);
        EXPECT_EQ(owner->mode, 0640u);
        EXPECT_FALSE(std::filesystem::exists(clean)) << "a clean message is deleted";
        const auto atom = platform::openRuntimeAtomTable()->findAtom("qelavat");
        EXPECT_TRUE(atom && *atom) << "the interceptor was not told of the virus";

        ChildOpen stillGuarded(guarded);
        EXPECT_EQ(stillGuarded.result(kRefused), EPERM) << "the guard stayed off after a mail scan\n" << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// Senders of a plain user that hold connections to the service's window: half send
// nothing, half a byte of a request now and then, and every one the service closes
// comes back at once. They go when the object does.
class IdleWindowSenders {
public:
    explicit IdleWindowSenders(int count)
    {
        int ready[2];
        int stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0)
            return;
        const std::string runtime = environment::runtimeFolder();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const auto request = platform::window_protocol::encodeRequest(platform::window_protocol::Kind::CopyData, 0, std::vector<std::uint8_t>(64));
            std::vector<platform::UniqueFd> senders(static_cast<std::size_t>(count));
            std::vector<std::size_t> sent(senders.size());
            for (bool first = true;; first = false) {
                for (std::size_t i = 0; i < senders.size(); ++i) {
                    std::uint8_t byte;
                    if (senders[i].valid() && ::recv(senders[i].get(), &byte, 1, MSG_DONTWAIT) == 0)
                        senders[i].reset();
                    if (!senders[i].valid()) {
                        senders[i] = platform::connectToWindow(runtime, ServiceWindowTitle, std::chrono::milliseconds(200));
                        sent[i] = 0;
                    }
                    if (senders[i].valid() && i % 2 == 1 && sent[i] + 1 < request.size()
                        && ::send(senders[i].get(), &request[sent[i]], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++sent[i];
                }
                if (first && ::write(ready[1], "r", 1) != 1)
                    ::_exit(4);
                pollfd p { stop[0], POLLIN, 0 };
                if (::poll(&p, 1, 50) != 0)
                    ::_exit(0);
            }
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_stop = platform::UniqueFd(stop[1]);
        char byte = 0;
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~IdleWindowSenders()
    {
        m_stop.reset();
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    platform::UniqueFd m_stop;
    bool m_ready = false;
};

// The window is served beside the driver's requests: a plain user's idle and slow
// senders, far more than a user may hold, delay no open and keep no command out.
TEST(GuardService, IdleAndSlowWindowSendersDelayNoOpen)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        openToOthers(std::getenv("VODAZEDAD_RUNTIME_DIR"));
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        const std::string clean = writeFile(world.files() + "clean.txt", "just text");
        IdleWindowSenders senders(50);
        ASSERT_TRUE(senders.ready());
        for (int round = 0; round < 3; ++round) {
            ChildOpen refused(infected);
            EXPECT_EQ(refused.result(kRefused), EPERM) << world.serviceLog();
            ChildOpen passes(clean);
            EXPECT_EQ(passes.result(kPasses), 0);
        }
        // Root's command is answered meanwhile.
        const auto status = GuardStatusWord::decode(send(service_command::GuardStatus));
        EXPECT_TRUE(status && status->protecting()) << world.serviceLog();
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

// The runtime folder is open to every user: folders, files and links a user put under
// the names of the service's own folders are replaced, and the guard starts and guards.
TEST(GuardService, FoldersPlantedInTheRuntimeFolderDoNotStopTheGuard)
{
    if (!vz::test::runningAsRoot())
        GTEST_SKIP() << "needs root";
    VZ_WITH_PRIVATE_TMPFS(root, {
        const std::string runtime = environment::runtimeFolder();
        openToOthers(runtime);
        ASSERT_EQ(::chmod(runtime.c_str(), 01777), 0);
        const std::string elsewhere = runtime + "/elsewhere";
        ASSERT_TRUE(vz::test::runAsUnprivileged([&] {
            return ::mkdir((runtime + "/service").c_str(), 0777) == 0 && ::chmod((runtime + "/service").c_str(), 0777) == 0
                && ::close(::open((runtime + "/service/qelavsrvw.window").c_str(), O_CREAT | O_WRONLY, 0666)) == 0
                && ::mkdir(elsewhere.c_str(), 0777) == 0 && ::symlink(elsewhere.c_str(), (runtime + "/driver").c_str()) == 0
                && ::close(::open((runtime + "/services").c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
        }));

        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        ChildOpen refused(writeFile(world.files() + "x.exe", kTestVirus));
        EXPECT_EQ(refused.result(kRefused), EPERM) << world.serviceLog();
        const auto status = GuardStatusWord::decode(send(service_command::GuardStatus));
        EXPECT_TRUE(status && status->protecting()) << "no answer from the service's window";
        for (const char* name : { "service", "driver", "services" }) {
            struct stat status {};
            ASSERT_EQ(::lstat((runtime + "/" + name).c_str(), &status), 0) << name;
            EXPECT_TRUE(S_ISDIR(status.st_mode)) << name;
            EXPECT_EQ(status.st_uid, 0u) << name;
            EXPECT_EQ(status.st_mode & 022u, 0u) << name;
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the daemon followed the planted link";
        const std::string log = world.serviceLog();
        EXPECT_NE(log.find(runtime + "/service was a folder of uid 65534; replaced"), std::string::npos) << log;
        EXPECT_NE(log.find(runtime + "/services was a file of uid 65534; replaced"), std::string::npos) << log;
        const std::string daemonLog = readText(runtime + "/services/QelAVMon.log");
        EXPECT_NE(daemonLog.find(runtime + "/driver was a symbolic link of uid 65534; replaced"), std::string::npos) << daemonLog;
        EXPECT_EQ(world.stopService(), 0) << log;
    });
}

TEST(GuardService, AStoppedServiceLetsOpensThroughAfterTheDriversTimeOut)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        ASSERT_TRUE(world.startService());
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        // Written last, the file would be the one the driver has just let through.
        writeFile(world.files() + "other.txt", "x");
        ASSERT_EQ(::kill(world.servicePid(), SIGSTOP), 0);
        const auto started = std::chrono::steady_clock::now();
        ChildOpen open(infected);
        EXPECT_FALSE(open.result(std::chrono::milliseconds(8000)));
        EXPECT_EQ(open.result(std::chrono::milliseconds(20000)), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9500));
        EXPECT_EQ(world.stopService(), 0) << world.serviceLog();
    });
}

TEST(GuardService, InstallAndRemoveThroughTheServiceManager)
{
    VZ_WITH_PRIVATE_TMPFS(root, {
        ServiceWorld world(root);
        EXPECT_EQ(world.runProgram("-INSTALL"), "QelAvMON Service installed.\n");
        const std::string twice = world.runProgram("/install");
        EXPECT_NE(twice.find("CreateService failed"), std::string::npos) << twice;
        EXPECT_NE(twice.find("QelAVSrv: the guard service zuZozuz could not be defined for the service manager: "), std::string::npos)
            << twice;
        EXPECT_EQ(world.runProgram("/foo"), "");

        platform::StartStopDaemonServiceManager services(
            platform::StartStopDaemonServiceManager::defaultDefinitionsFolder(), platform::StartStopDaemonServiceManager::defaultStateFolder());
        ASSERT_TRUE(services.start("zuZozuz"));
        const std::string infected = writeFile(world.files() + "x.exe", kTestVirus);
        // Guarding once the daemon is up: an infected open is refused.
        bool guarded = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!guarded && std::chrono::steady_clock::now() < deadline) {
            ChildOpen probe(infected);
            guarded = probe.result(kPasses) == EPERM;
            if (!guarded)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(guarded) << "the installed service did not guard";

        const std::string removed = world.runProgram("-remove");
        EXPECT_EQ(removed.rfind("Stopping RURuzuvoz.", 0), 0u) << removed;
        EXPECT_NE(removed.find("\nQelAvMON Service stopped.\nQelAvMON Service removed.\n"), std::string::npos) << removed;
        EXPECT_FALSE(world.running("zuZozuz"));
        EXPECT_TRUE(world.endsWithin("QelAVMon", kPasses)) << "the daemon outlived its service";
        // The fixed text, and on standard error what it means here.
        const std::string again = world.runProgram("-remove");
        EXPECT_NE(again.find("OpenService failed.\n"), std::string::npos) << again;
        EXPECT_NE(again.find("QelAVSrv: the guard service zuZozuz is not installed\n"), std::string::npos) << again;
        ChildOpen free(infected);
        EXPECT_EQ(free.result(kPasses), 0);
    });
}

} // namespace
} // namespace vz::service::test

// The signature update against a web server of the test's own on 127.0.0.1 and a
// folder of self-made signature databases, with the real downloader, digests,
// signatures, compiler and engine.
#include "tests/vodazedad/shell/update_fixture.h"

#include "common/engine/definitions_header.h"
#include "common/schedule/database_folder.h"
#include "common/text.h"
#include "platform/ui/terminal_update_progress.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_thread.h"
#include "vodazedad/shell/update_list.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::test {
namespace {

using update::UpdateOutcome;

// The stage texts the progress ends on. Position 5 ends as up to date, as finished or as an error.
// RestoreText is the position 4 stage of a restore.
constexpr const char* UpToDateText = "(5/5) Your signature files are up to date...";
constexpr const char* FinishingText = "(5/5) Finishing...";
constexpr const char* ErrorText = "(5/5) Error during download of updates...";
constexpr const char* RestoreText = "(4/5) Update failed. Restoring backup...";
// The stamp a run writes for the fixture's stopped clock. StampBefore is the one held before any
// run, and a failed run leaves it in place.
constexpr const char* StampOfTheClock = "202603140926";
constexpr const char* StampBefore = "200101010000";

TEST(UpdateList, SizeAndSha256BelongToTheirFileWhereverTheyStand)
{
    const std::string sha(64, 'a');
    // Each SIZE and SHA256 belongs to the latest FILE= line, whether it comes before or after that
    // file's MD5. "x12" is no number, and twenty nines overflow 64 bits, so both leave the size
    // empty.
    update::UpdateList list = update::parseUpdateList("FILE=A\nSIZE=12\nSHA256=" + sha + "\nMD5=m1\nFILE=B\nMD5=m2\nSIZE=7\nSHA256=bb\n"
                                                      "FILE=C\nSIZE=x12\nMD5=m3\nFILE=D\nSIZE=99999999999999999999\nMD5=m4\n");
    ASSERT_EQ(list.files.size(), 4u);
    EXPECT_EQ(list.files[0].size, 12u);
    EXPECT_EQ(list.files[0].sha256, sha);
    EXPECT_EQ(list.files[1].size, 7u) << "after its MD5";
    EXPECT_EQ(list.files[1].sha256, "bb");
    EXPECT_FALSE(list.files[2].size) << "not a number";
    // File C has no SHA256 line of its own, and it never borrows B's or D's.
    EXPECT_TRUE(list.files[2].sha256.empty()) << "never another file's";
    EXPECT_FALSE(list.files[3].size) << "too long a number";
}

TEST(UpdateList, ReadsFileAndDigestLinesAsWritten)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> files;
        const char* refused;
    };
    const Case cases[] = {
        { "FILE=ANTIVIR.VDF\r\nMD5=0123\r\n", { { "ANTIVIR.VDF", "0123" } }, "" },
        // Keys anywhere in a trimmed line; other lines ignored; the last name counts.
        { "[x]\n  ; FILE=A.DLL  \n junk\n xMD5=aa \nFILE=B\nFILE=C\nMD5=cc\n", { { "A.DLL", "aa" }, { "C", "cc" } }, "" },
        // A digest before any name is no file; a name without digest is nothing.
        { "MD5=ff\nFILE=LAST.VDF\n", {}, "" },
        // FILE= wins over MD5= on one line.
        { "FILE=X MD5=1\nMD5=2", { { "X MD5=1", "2" } }, "" },
        { "FILE=../ANTIVIR.VDF\nMD5=aa\nFILE=OK\nMD5=bb\n", { { "OK", "bb" } }, "../ANTIVIR.VDF" },
        { "FILE=sub/x\nMD5=aa\n", {}, "sub/x" },
        { "FILE=..\nMD5=aa\n", {}, ".." },
        { "FILE=a\\b\nMD5=aa\n", {}, "a\\b" },
        { "FILE=\nMD5=aa\n", {}, "(empty)" },
    };
    // The digest pairs are compared as name and MD5. refusedName holds the name that was dropped
    // because it has a path part, is "..", holds a backslash or is blank, shown as "(empty)". The
    // other files in the list stay.
    for (const auto& c : cases) {
        update::UpdateList list = update::parseUpdateList(c.text);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& file : list.files)
            got.emplace_back(file.name, file.digest);
        EXPECT_EQ(got, c.files) << c.text;
        EXPECT_EQ(list.refusedName, c.refused) << c.text;
    }
}

TEST(CurlDownloader, RefusesWhatTheUpdateMustNotTake)
{
    LocalHttpServer server;
    TempDir folder;
    platform::CurlDownloader downloader;
    server.serve("/list", std::string(100, 'x'));
    server.redirect("/loop", "/loop");

    // A limit equal to the body length of 100 succeeds; 99 fails.
    EXPECT_EQ(*downloader.fetchText(server.baseUrl() + "/list", 100), std::string(100, 'x'));
    EXPECT_FALSE(downloader.fetchText(server.baseUrl() + "/list", 99).ok()) << "longer than asked for";
    // A failure says what curl and the server said, never an errno it does not carry.
    auto missing = downloader.fetchText(server.baseUrl() + "/missing", 100);
    ASSERT_FALSE(missing.ok()) << "404";
    EXPECT_NE(missing.error().text().find("(curl 22, HTTP 404)"), std::string::npos) << missing.error().text();
    EXPECT_EQ(missing.error().code, 0) << missing.error().text();
    // "/loop" redirects to itself, so the fetch must fail and not follow it forever.
    EXPECT_FALSE(downloader.fetchText(server.baseUrl() + "/loop", 100).ok()) << "endless redirects";
    EXPECT_FALSE(downloader.fetchText("file:///etc/hostname", 100).ok()) << "only HTTP and HTTPS";

    // The target is made new, never through a name that is there or a link.
    const std::string taken = folder.write("taken", "old");
    const std::string link = folder.file("link");
    ASSERT_EQ(::symlink(folder.file("elsewhere").c_str(), link.c_str()), 0);
    // An existing file and a dangling symlink are both refused at the target-create call. Nothing
    // is written through either, so "taken" keeps "old" and the link's target is never made.
    for (const std::string& target : { taken, link }) {
        auto result = downloader.downloadToNewFile(server.baseUrl() + "/list", target, 1000, {});
        ASSERT_FALSE(result.ok()) << target;
        EXPECT_STREQ(result.error().call.c_str(), update::TargetCreateCall);
    }
    EXPECT_EQ(readAll(taken), "old");
    EXPECT_FALSE(files::exists(folder.file("elsewhere")));

    // A file longer than the size the list gives is cut off as soon as it passes it.
    server.serve("/big", std::string(1 << 20, 'b'));
    const std::string big = folder.file("big");
    auto cut = downloader.downloadToNewFile(server.baseUrl() + "/big", big, 1000, {});
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.error().text().find("longer than the 1000 bytes listed"), std::string::npos) << cut.error().text();
    EXPECT_LE(files::status(big)->size, 1000u);
}

// A server that trickles a byte now and then ties no update up: below the floor of
// bytes a second over the stall time the transfer is given up.
TEST(CurlDownloader, GivesUpATransferSlowerThanTheFloor)
{
    LocalHttpServer server;
    TempDir folder;
    // One byte every 20 ms is 50 bytes a second, far below the 1024 floor given here.
    server.serveSlowly("/slow", std::string(4000, 's'), std::chrono::milliseconds(20));
    platform::CurlDownloader downloader(platform::DownloadLimits { std::chrono::seconds(5), std::chrono::seconds(2), 1024,
        std::chrono::seconds(60), 5 });
    // The 1024 passed above matches the default floor, so the test measures the limit a real
    // update uses.
    EXPECT_EQ(platform::DownloadLimits {}.stallBytesPerSecond, 1024) << "the floor of a real update";
    const auto started = std::chrono::steady_clock::now();
    auto result = downloader.downloadToNewFile(server.baseUrl() + "/slow", folder.file("slow"), 4000, {});
    EXPECT_FALSE(result.ok());
    // 4000 bytes at 50 a second would take 80 s; the floor ends it after the stall time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}



TEST(TerminalUpdateProgress, WritesStagesReasonsAndEveryTenthPercentToAFile)
{
    TempDir folder;
    const std::string path = folder.file("progress.txt");
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(out);
        platform::TerminalUpdateProgress progress(out);
        progress.showStage(3, "(3/5) Downloading updates");
        // Twenty-one calls step by 50 of 1000 bytes, which is 5 % each. Only the tenth percents
        // are written: 50 % appears, 55 % does not.
        for (std::uint64_t received = 0; received <= 1000; received += 50)
            progress.showDownload("ANTIVIR.VDF\n", received, 1000);
        progress.showReason("the download of X failed");
        progress.showStage(5, "(5/5) Error during download of updates...");
        // The file is closed before the scope ends and before it is read back.
        std::fclose(out);
    }
    std::string text = readAll(path);
    EXPECT_EQ(text.find("(3/5) Downloading updates\n"), 0u) << text;
    EXPECT_NE(text.find("ANTIVIR.VDF\\n:  50 % of 1000 bytes\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 55 %"), std::string::npos) << text;
    // The reason is indented under the last download line, and the next stage follows it.
    EXPECT_NE(text.find("100 % of 1000 bytes\n      the download of X failed\n(5/5) Error"), std::string::npos) << text;
}


TEST_F(UpdateFixture, TheSameDefinitionsMeanNothingToDoAndTheStampWritten)
{
    // The published file is the installed one, so the update finds nothing to do. Only positions 1
    // and 5 are shown and ANTIVIR.VDF is never fetched, yet the stamp is written and the failed
    // mark is cleared.
    publish(readAll(appDir + "ANTIVIR.VDF"));
    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::UpToDate) << report.reason;
    EXPECT_TRUE(progress.failures.empty());
    EXPECT_EQ(progress.positions(), (std::vector<int> { 1, 5 }));
    EXPECT_EQ(progress.lastText(), UpToDateText);
    EXPECT_TRUE(folderNames("Backup/").empty());
    EXPECT_TRUE(folderNames("Update/").empty());
    EXPECT_TRUE(windows.codes.empty());
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(lastUpdate(), StampOfTheClock);
    EXPECT_FALSE(schedule::readUpdateState(*registry).lastFailed);
    // The progress is closed after 3000 ms.
    EXPECT_EQ(progress.closedAfter, std::chrono::milliseconds(3000));
    EXPECT_EQ(server.requestCount("/ANTIVIR.VDF"), 0);
    // The first request is the list, made with the program's user agent and no-cache.
    const auto request = server.requests().front();
    EXPECT_EQ(request.path, "/update.ini");
    EXPECT_EQ(request.headers.at("user-agent"), "QelAVSession");
    EXPECT_EQ(request.headers.at("cache-control"), "no-cache");
}

TEST_F(UpdateFixture, SignedDefinitionsAreBackedUpInstalledAndLoaded)
{
    const std::string newer = realDefinitions();
    // Through a redirect, as a web server may move the folder.
    publish(newer);
    // The downloader follows this redirect to the list served under /current.
    server.redirect("/update.ini", "/current/update.ini");
    const std::string list = listOf({ { "ANTIVIR.VDF", newer } });
    server.serve("/current/update.ini", list);
    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    EXPECT_TRUE(progress.failures.empty());
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(report.installed, std::vector<std::string> { "ANTIVIR.VDF" });
    EXPECT_EQ(progress.positions(), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(progress.lastText(), FinishingText);
    EXPECT_FALSE(progress.downloads.empty());
    EXPECT_EQ(definitionsDate(), NewerDate);
    EXPECT_GT(definitionsCount(), engine::TestSignatureCount);
    EXPECT_EQ(readAll(appDir + "ANTIVIR.VDF"), newer);
    // The replaced file is kept under Backup/ with the original digest.
    EXPECT_EQ(folderNames("Backup/"), std::vector<std::string> { "ANTIVIR.VDF" });
    EXPECT_EQ(*digests.md5OfFile(appDir + "Backup/ANTIVIR.VDF"), originalDigest);
    // The service is told to release the engine and then to reload it, in that order.
    EXPECT_EQ(windows.codes, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
    EXPECT_EQ(lastUpdate(), StampOfTheClock);
    const auto state = schedule::readUpdateState(*registry);
    EXPECT_FALSE(state.lastFailed);
    // The server's base URL is recorded as where the definitions came from.
    EXPECT_EQ(state.definitionsFrom, server.baseUrl());
    EXPECT_TRUE(ui.shown.empty());
}

// The definitions live with the variable data: the installation folder's name is a
// link, and the update replaces the file it points to, never the link.
TEST_F(UpdateFixture, DefinitionsBehindALinkAreReplacedWhereTheLinkPoints)
{
    TempDir data;
    const std::string kept = data.file("ANTIVIR.VDF");
    // The real file is moved to another folder, and a symlink to it takes its name in the
    // installation folder.
    ASSERT_EQ(::rename((appDir + "ANTIVIR.VDF").c_str(), kept.c_str()), 0);
    ASSERT_EQ(::symlink(kept.c_str(), (appDir + "ANTIVIR.VDF").c_str()), 0);
    const std::string newer = realDefinitions();
    publish(newer);

    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    // The name is still a link to the same place, and only the target's content changed.
    EXPECT_EQ(files::linkTarget(appDir + "ANTIVIR.VDF"), kept);
    EXPECT_EQ(readAll(kept), newer);
    EXPECT_EQ(definitionsDate(), NewerDate);
}

// Whatever a server or someone on the way offers: nothing is installed unless a
// trusted key signed the list and the file is the listed definitions, newer, loading
// and holding real signatures. The engine keeps running, the service is not told, the
// stamp stays, the failure and its reason are recorded, and nothing is left in Update/.
TEST_F(UpdateFixture, WhatIsNotTrustedOrNotBetterIsRefusedAndNothingInstalled)
{
    const std::string newer = realDefinitions();
    const std::string otherKey = platform::makeEd25519KeyPair()->first;
    std::string corrupt = newer;
    corrupt[corrupt.size() - 3] ^= 0x55; // the content's checksum no longer holds
    std::string longer = newer;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reasonHolds;
        update::UpdateFailure failure = update::UpdateFailure::NotTrusted;
    };
    // Each arrange sets up only what its case needs. The first sets up nothing, so every path
    // answers 404.
    const Case cases[] = {
        { "no list: the server answers 404", [&] { }, "update list could not be fetched", update::UpdateFailure::ServerRefused },
        { "an unsigned list",
            [&] {
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", newer } }));
                server.serve("/ANTIVIR.VDF", newer);
            },
            "not signed" },
        { "a list signed by a key not trusted",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer } }), otherKey);
                server.serve("/ANTIVIR.VDF", newer);
            },
            "not valid for any of the 1 trusted keys" },
        { "the signature of another list",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer } }), privateKey);
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", newer } }) + "\r\n");
                server.serve("/ANTIVIR.VDF", newer);
            },
            "signature does not hold" },
        { "no key trusted",
            [&] {
                ASSERT_TRUE(files::remove(appDir + "keys/publisher.pem").ok());
                publish(newer);
            },
            "no key is trusted" },
        { "an engine library in the list",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer }, { "SAVAPI.DLL", "\x7f" "ELF" } }), privateKey);
                server.serve("/ANTIVIR.VDF", newer);
                server.serve("/SAVAPI.DLL", "\x7f" "ELF");
            },
            "names SAVAPI.DLL, which is not the definitions file" },
        { "a shared object in the list",
            [&] { serveSignedList(listOf({ { "libplug.so", "\x7f" "ELF" } }), privateKey); },
            "package manager" },
        { "no SHA-256 or size",
            [&] {
                serveSignedList("FILE=ANTIVIR.VDF\r\nMD5=" + md5(newer) + "\r\n", privateKey);
                server.serve("/ANTIVIR.VDF", newer);
            },
            "no SHA-256 digest or no size" },
        { "a file longer than listed",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer } }), privateKey);
                server.serve("/ANTIVIR.VDF", newer + std::string(100000, 'x'));
            },
            "longer than the", update::UpdateFailure::DownloadFailed },
        { "a file that is not the listed one",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer } }), privateKey);
                server.serve("/ANTIVIR.VDF", corrupt);
            },
            "is not the listed file" },
        { "a connection dropped in the file",
            [&] {
                serveSignedList(listOf({ { "ANTIVIR.VDF", newer } }), privateKey);
                server.serveCut("/ANTIVIR.VDF", newer, newer.size() / 2);
            },
            "download of ANTIVIR.VDF failed", update::UpdateFailure::DownloadFailed },
        { "a name leaving the Update folder",
            [&] { serveSignedList(listOf({ { "../ANTIVIR.VDF", newer } }), privateKey); },
            "outside the Update folder" },
        { "older definitions", [&] { publish(realDefinitions("2001-01-01")); }, "older than the installed ones", update::UpdateFailure::DefinitionsRefused },
        { "only the test signatures", [&] { publish(newerDefinitions()); }, "only the built-in test signatures", update::UpdateFailure::DefinitionsRefused },
        { "definitions the engine refuses", [&] { publish(corrupt); }, "does not start with the new definitions", update::UpdateFailure::DefinitionsRefused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a server without these paths and with fresh progress.
        for (const char* path : { "/update.ini", "/update.ini.sig", "/ANTIVIR.VDF", "/SAVAPI.DLL" })
            server.forget(path);
        // The trusted key is rewritten each time because the "no key trusted" case removes it.
        ASSERT_TRUE(files::replaceFile(appDir + "keys/publisher.pem", publicKey).ok());
        progress = {};
        c.arrange();

        auto report = runUpdate();

        EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
        EXPECT_NE(report.reason.find(c.reasonHolds), std::string::npos) << report.reason;
        // Whatever the cause, the last stage is the position 5 error text.
        EXPECT_EQ(progress.stages.back(), (std::pair<int, std::string>(5, ErrorText)));
        EXPECT_FALSE(progress.reasons.empty());
        // The user is told the kind once, and the report keeps it.
        EXPECT_EQ(progress.failures, std::vector<update::UpdateFailure> { c.failure });
        EXPECT_EQ(report.failure, c.failure);
        EXPECT_TRUE(engine->loaded());
        EXPECT_EQ(definitionsDate(), originalDate);
        EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
        EXPECT_TRUE(windows.codes.empty());
        // A refused run leaves the last update stamp but still records its try under lastTry with
        // the clock's stamp.
        EXPECT_EQ(lastUpdate(), StampBefore);
        const auto state = schedule::readUpdateState(*registry);
        EXPECT_TRUE(state.lastFailed);
        EXPECT_EQ(state.reason, report.reason);
        ASSERT_TRUE(state.lastTry);
        EXPECT_EQ(stamps::registryStamp(*state.lastTry), StampOfTheClock);
        EXPECT_TRUE(folderNames("Update/").empty());
        // The engine library is never requested, even where it is served, so its case is refused
        // before any download.
        EXPECT_EQ(server.requestCount("/SAVAPI.DLL"), 0);
    }
}

// Once real definitions are installed, a file with far fewer signatures is a downgrade
// (a database lost on the way), even when it is newer and signed.
TEST_F(UpdateFixture, FarFewerSignaturesThanInstalledAreADowngrade)
{
    // Forty signatures are installed first, and the count is read after that install.
    publish(realDefinitions("2030-01-01", 40));
    ASSERT_EQ(runUpdate().outcome, UpdateOutcome::Installed);
    const std::uint32_t installed = definitionsCount();
    // The first publication is cleared so the second run fetches only the new files.
    for (const char* path : { "/update.ini", "/update.ini.sig", "/ANTIVIR.VDF" })
        server.forget(path);
    // The file is later and signed but holds ten signatures against the installed forty, so it is
    // refused and the installed date and count stay.
    publish(realDefinitions("2030-02-01", 10));

    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
    EXPECT_NE(report.reason.find("far fewer than the " + std::to_string(installed)), std::string::npos) << report.reason;
    EXPECT_EQ(definitionsCount(), installed);
    EXPECT_EQ(definitionsDate(), "2030-01-01");
}

// A folder of signature databases (the distribution's updater's): compiled when one of
// its databases changed, and not again while none did.
TEST_F(UpdateFixture, AFolderOfDatabasesIsCompiledWhenItChangedAndOnlyThen)
{
    TempDir databases;
    writeDatabases(databases.path(), 20);
    // freshclam.dat is the updater's state file, not a signature database.
    databases.write("freshclam.dat", "state of the updater");

    auto first = runUpdate(databases.path());
    ASSERT_EQ(first.outcome, UpdateOutcome::Installed) << first.reason;
    EXPECT_EQ(compiler.runs, 1);
    const std::uint32_t count = definitionsCount();
    // Twenty signatures more than the built-in test set.
    EXPECT_EQ(count, engine::TestSignatureCount + 20);
    auto state = schedule::readUpdateState(*registry);
    EXPECT_EQ(state.definitionsFrom, databases.path());
    // builtFrom keeps the folder's stamp, and later runs compare with it to decide whether to
    // compile.
    EXPECT_EQ(state.builtFrom, schedule::readDatabaseFolder(databases.path())->stamp);
    EXPECT_TRUE(folderNames("Update/").empty()) << "the compiled file is not kept twice";

    // Unchanged databases (the updater's own state file may change): nothing compiled.
    databases.write("freshclam.dat", "the updater ran again");
    progress = {};
    EXPECT_EQ(runUpdate(databases.path()).outcome, UpdateOutcome::UpToDate);
    EXPECT_EQ(compiler.runs, 1);
    EXPECT_EQ(progress.positions(), (std::vector<int> { 1, 5 }));

    // A new database arrives.
    databases.write("daily.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Vz-Test.FolderHash\n");
    auto second = runUpdate(databases.path());
    EXPECT_EQ(second.outcome, UpdateOutcome::Installed) << second.reason;
    EXPECT_EQ(compiler.runs, 2);
    EXPECT_EQ(definitionsCount(), count + 1);
}

TEST_F(UpdateFixture, AFolderWithoutUsableDatabasesIsAnErrorWithItsReason)
{
    struct Case {
        const char* name;
        std::function<std::string(TempDir&)> arrange;
        const char* reasonHolds;
        update::UpdateFailure failure;
    };
    const Case cases[] = {
        { "a missing folder", [](TempDir& dir) { return dir.file("missing"); }, "cannot be read", update::UpdateFailure::LocationUnusable },
        { "an empty folder", [](TempDir& dir) { return dir.path(); }, "holds no signature database", update::UpdateFailure::LocationUnusable },
        { "only the updater's state",
            [](TempDir& dir) {
                dir.write("freshclam.dat", "x");
                dir.write("mirrors.dat", "x");
                return dir.path();
            },
            "holds no signature database", update::UpdateFailure::LocationUnusable },
        { "a corrupt database",
            [](TempDir& dir) {
                dir.write("broken.ndb", "this is no signature line at all\n");
                return dir.path();
            },
            "could not be compiled", update::UpdateFailure::CompileFailed },
        { "databases that hold no signature",
            [](TempDir& dir) {
                dir.write("local.ign2", "Some.Name.To.Ignore\n");
                return dir.path();
            },
            "only the built-in test signatures", update::UpdateFailure::DefinitionsRefused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        progress = {};
        // Each case gets its own empty folder, and arrange returns the path to update from.
        auto report = runUpdate(c.arrange(dir));

        EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
        EXPECT_NE(report.reason.find(c.reasonHolds), std::string::npos) << report.reason;
        EXPECT_EQ(progress.lastText(), ErrorText);
        EXPECT_EQ(progress.failures, std::vector<update::UpdateFailure> { c.failure });
        EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
        EXPECT_EQ(definitionsDate(), originalDate);
        EXPECT_EQ(lastUpdate(), StampBefore);
        EXPECT_TRUE(schedule::readUpdateState(*registry).lastFailed);
        EXPECT_TRUE(folderNames("Update/").empty());
    }
}

// Definitions that passed their trial but do not start in this program are replaced
// by the backup: the engine runs on the old ones, and the run counts as failed.
TEST_F(UpdateFixture, DefinitionsThatDoNotStartAreReplacedByTheBackup)
{
    // This trial accepts any file, so the corrupt definitions pass it and fail only when the
    // engine loads them.
    class PassingTrial final : public update::DefinitionsTrial {
    public:
        Result<engine::EngineInfo> load(const std::string&) override { return engine::EngineInfo {}; }
    } passing;
    std::string corrupt = realDefinitions();
    corrupt[corrupt.size() - 3] ^= 0x55;
    publish(corrupt);
    // The parts are put together here so the passing trial can take the place of the real one.
    update::SignatureUpdateParts parts { appDir, server.baseUrl(), downloader, digests, signatures, compiler, passing, progress,
        engine.get(), windows, *registry, clock };
    auto report = update::RunSignatureUpdate(parts);

    // The engine is released and reloaded around the failed install, so the backup is put back and
    // the run ends as Restored with the NotInstalled failure.
    EXPECT_EQ(report.outcome, UpdateOutcome::Restored);
    EXPECT_EQ(progress.failures, std::vector<update::UpdateFailure> { update::UpdateFailure::NotInstalled });
    EXPECT_NE(std::find(progress.stages.begin(), progress.stages.end(), std::pair<int, std::string>(4, RestoreText)),
        progress.stages.end());
    EXPECT_EQ(progress.lastText(), ErrorText) << "never \"Finishing\" after a failed install";
    EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(definitionsDate(), originalDate);
    EXPECT_EQ(windows.codes, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
    EXPECT_TRUE(ui.shown.empty()) << "the backup started without a message";
    EXPECT_EQ(lastUpdate(), StampBefore);
    EXPECT_TRUE(schedule::readUpdateState(*registry).lastFailed);
}

// A user who may not write the definitions is told who can, and the machine's update
// state is not touched by that.
TEST_F(UpdateFixture, AUserWhoMayNotInstallIsToldWhoCan)
{
    // Only root can run the update as another user, and root itself could write the folder.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs a user who may not write the test's installation folder";
    // 0755 lets other users read and enter the installation folder but not write to it.
    ASSERT_EQ(::chmod(app.path().c_str(), 0755), 0);
    publish(realDefinitions());
    // The update runs as an unprivileged user with its own progress and no engine. The result is
    // whether it failed with a reason naming the group.
    const bool told = runAsUnprivileged([&] {
        RecordingUpdateProgress own;
        update::SignatureUpdateParts parts { appDir, server.baseUrl(), downloader, digests, signatures, compiler, trial, own, nullptr,
            windows, *registry, clock };
        auto report = update::RunSignatureUpdate(parts);
        return report.outcome == UpdateOutcome::Failed && report.reason.find("group vodazedad") != std::string::npos;
    });
    EXPECT_TRUE(told);
    // No list was fetched and no try was recorded, so the write check comes before the download
    // and before any update state is written.
    EXPECT_EQ(server.requestCount("/update.ini"), 0);
    EXPECT_FALSE(schedule::readUpdateState(*registry).lastTry);
    EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
}

TEST_F(UpdateFixture, TheDefinitionsProgramPublishesASignedFolderTheUpdateTakes)
{
    TempDir databases;
    writeDatabases(databases.path(), 12);
    TempDir published;
    // The private key is written to a file for the definitions program to sign with.
    const std::string key = scratch.write("publisher-private.pem", privateKey);
    std::string command = "'" + builtAppDir() + "vodazedad-vdf' --from '" + databases.path() + "' --date " + NewerDate + " --publish '"
        + published.path() + "' --key '" + key + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string definitions = readAll(published.file("ANTIVIR.VDF"));
    const std::string list = readAll(published.file("update.ini"));
    // The published list equals listOf's text without its "[update]\r\n" header line.
    EXPECT_EQ(list, listOf({ { "ANTIVIR.VDF", definitions } }).substr(std::string("[update]\r\n").size()));
    // All three published files are served unchanged, so the update checks the program's own
    // signature.
    for (const char* name : { "update.ini", "update.ini.sig", "ANTIVIR.VDF" })
        server.serve(std::string("/") + name, readAll(published.file(name)));

    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    EXPECT_EQ(definitionsDate(), NewerDate);
    EXPECT_EQ(definitionsCount(), engine::TestSignatureCount + 12);
}

// Commands 6 and 7 reach a window titled as the service's over the real channel.
TEST_F(UpdateFixture, TheServiceWindowIsToldToReleaseAndReload)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the service's window belongs to root";
    std::mutex mutex;
    std::vector<std::uint32_t> received;
    auto endpoint = platform::WindowEndpoint::create(ServiceWindowTitle);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    // Each message is decoded and its code recorded under the mutex, because the handler runs on
    // the window thread. Every message is answered with 1.
    auto thread = platform::WindowThread::start(std::move(*endpoint), [&](const platform::WindowMessage& message) {
        if (auto command = ServiceCommand::decode(message.data.data(), message.data.size())) {
            std::lock_guard lock(mutex);
            received.push_back(command->code);
        }
        return 1u;
    });
    ASSERT_TRUE(thread.ok());
    publish(realDefinitions());

    // The real channel takes the place of the recording windows, so commands travel to the
    // endpoint made above.
    platform::UnixWindowChannel channel;
    update::SignatureUpdateParts parts { appDir, server.baseUrl(), downloader, digests, signatures, compiler, trial, progress,
        engine.get(), channel, *registry, clock };
    auto report = update::RunSignatureUpdate(parts);

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    // The lock is held while reading, as the window thread may still be writing to received.
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
}

} // namespace
} // namespace vz::test

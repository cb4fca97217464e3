// The signature update against a web server of the test's own on 127.0.0.1, with the
// real downloader, MD5 and engine.
#include "tests/vodazedad/shell/update_fixture.h"

#include "common/text.h"
#include "platform/ui/terminal_update_progress.h"
#include "platform/window/unix_window_channel.h"
#include "platform/window/window_thread.h"
#include "vodazedad/shell/update_list.h"

#include <mutex>
#include <unistd.h>

namespace vz::test {
namespace {

using update::UpdateOutcome;

constexpr const char* UpToDateText = "(5/5) Your signature files are up to date...";
constexpr const char* FinishingText = "(5/5) Finishing...";
constexpr const char* ErrorText = "(5/5) Error during download of updates...";
constexpr const char* RestoreText = "(4/5) Update failed. Restoring backup...";
constexpr const char* StampOfTheClock = "202603140926";
constexpr const char* StampBefore = "200101010000";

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
    for (const auto& c : cases) {
        update::UpdateList list = update::parseUpdateList(c.text);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& file : list.files)
            got.emplace_back(file.name, file.digest);
        EXPECT_EQ(got, c.files) << c.text;
        EXPECT_EQ(list.refusedName, c.refused) << c.text;
    }
}

TEST(UpdateList, BacksUpTheEngineFilesByTheirPatterns)
{
    for (const char* name : { "ANTIVIR.VDF", "antivir.vdf", "X.VDF", "SAVAPI.DLL", "AVEWIN32.DLL", "av.dll", "SAV.DLL" })
        EXPECT_TRUE(update::isBackedUpEngineFile(name)) << name;
    for (const char* name : { "VDF", "libqel_lang.so", "QelAVSrv", "SAVAPI.DLL.bak", "XAV.DLL", "update.ini" })
        EXPECT_FALSE(update::isBackedUpEngineFile(name)) << name;
}

TEST(CurlDownloader, RefusesWhatTheUpdateMustNotTake)
{
    LocalHttpServer server;
    TempDir folder;
    platform::CurlDownloader downloader;
    server.serve("/list", std::string(100, 'x'));
    server.redirect("/loop", "/loop");

    EXPECT_EQ(*downloader.fetchText(server.baseUrl() + "/list", 100), std::string(100, 'x'));
    EXPECT_FALSE(downloader.fetchText(server.baseUrl() + "/list", 99).ok()) << "longer than asked for";
    EXPECT_FALSE(downloader.fetchText(server.baseUrl() + "/missing", 100).ok()) << "404";
    EXPECT_FALSE(downloader.fetchText(server.baseUrl() + "/loop", 100).ok()) << "endless redirects";
    EXPECT_FALSE(downloader.fetchText("file:///etc/hostname", 100).ok()) << "only HTTP and HTTPS";

    // The target is made new, never through a name that is there or a link.
    const std::string taken = folder.write("taken", "old");
    const std::string link = folder.file("link");
    ASSERT_EQ(::symlink(folder.file("elsewhere").c_str(), link.c_str()), 0);
    for (const std::string& target : { taken, link }) {
        auto result = downloader.downloadToNewFile(server.baseUrl() + "/list", target, 1000, {});
        ASSERT_FALSE(result.ok()) << target;
        EXPECT_STREQ(result.error().call.c_str(), update::TargetCreateCall);
    }
    EXPECT_EQ(readAll(taken), "old");
    EXPECT_FALSE(files::exists(folder.file("elsewhere")));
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
        for (std::uint64_t received = 0; received <= 1000; received += 50)
            progress.showDownload("ANTIVIR.VDF\n", received, 1000);
        progress.showReason("the download of X failed");
        progress.showStage(5, "(5/5) Error during download of updates...");
        std::fclose(out);
    }
    std::string text = readAll(path);
    EXPECT_EQ(text.find("(3/5) Downloading updates\n"), 0u) << text;
    EXPECT_NE(text.find("ANTIVIR.VDF\\n:  50 % of 1000 bytes\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 55 %"), std::string::npos) << text;
    EXPECT_NE(text.find("100 % of 1000 bytes\n      the download of X failed\n(5/5) Error"), std::string::npos) << text;
}

TEST_F(UpdateFixture, AllDigestsEqualMeansNothingToDoAndTheStampWritten)
{
    server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", originalDigest },
                                    { "SAVAPI.DLL", *digests.md5OfFile(appDir + "SAVAPI.DLL") } }));
    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::UpToDate);
    EXPECT_EQ(progress.positions(), (std::vector<int> { 1, 5 }));
    EXPECT_EQ(progress.lastText(), UpToDateText);
    EXPECT_TRUE(folderNames("Backup/").empty());
    EXPECT_TRUE(folderNames("Update/").empty());
    EXPECT_TRUE(windows.codes.empty());
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(lastUpdate(), StampOfTheClock);
    EXPECT_EQ(progress.closedAfter, std::chrono::milliseconds(3000));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.path, "/update.ini");
    EXPECT_EQ(request.headers.at("user-agent"), "QelAVSession");
    EXPECT_EQ(request.headers.at("cache-control"), "no-cache");
}

TEST_F(UpdateFixture, ChangedDefinitionsAreBackedUpInstalledAndLoaded)
{
    std::string newer = newerDefinitions();
    // Through a redirect, as a web server may move the folder.
    server.redirect("/update.ini", "/current/update.ini");
    server.serve("/current/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) } }));
    server.serve("/ANTIVIR.VDF", newer);
    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    EXPECT_EQ(report.installed, std::vector<std::string> { "ANTIVIR.VDF" });
    EXPECT_EQ(progress.positions(), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(progress.lastText(), FinishingText);
    EXPECT_FALSE(progress.downloads.empty());
    EXPECT_EQ(definitionsDate(), NewerDate);
    EXPECT_NE(originalDate, NewerDate);
    EXPECT_EQ(readAll(appDir + "ANTIVIR.VDF"), newer);
    EXPECT_EQ(folderNames("Backup/"), (std::vector<std::string> { "ANTIVIR.VDF", "AVEWIN32.DLL", "SAVAPI.DLL" }));
    EXPECT_EQ(*digests.md5OfFile(appDir + "Backup/ANTIVIR.VDF"), originalDigest);
    EXPECT_EQ(folderNames("Update/"), std::vector<std::string> { "ANTIVIR.VDF" });
    EXPECT_EQ(windows.codes, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
    EXPECT_EQ(progress.messageRounds, 2);
    EXPECT_EQ(lastUpdate(), StampOfTheClock);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(UpdateFixture, AnUpperCaseDigestIsDownloadedOnEveryRun)
{
    std::string newer = newerDefinitions();
    std::string digest = md5(newer);
    std::transform(digest.begin(), digest.end(), digest.begin(), [](char c) { return text::toUpperAscii(c); });
    server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", digest } }));
    server.serve("/ANTIVIR.VDF", newer);

    for (int run = 1; run <= 2; ++run) {
        auto report = runUpdate();
        EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
        EXPECT_EQ(server.requestCount("/ANTIVIR.VDF"), run);
        EXPECT_EQ(definitionsDate(), NewerDate);
    }
}

// Failures that install nothing: the engine keeps running on its files, no command goes
// to the service, the stamp stays, and no part of a download is left.
TEST_F(UpdateFixture, AFailureBeforeInstallingLeavesTheEngineUntouched)
{
    std::string newer = newerDefinitions();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reasonHolds;
    };
    const Case cases[] = {
        { "no list", [&] { }, "update list could not be fetched" },
        { "connection dropped in the file",
            [&] {
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) } }));
                server.serveCut("/ANTIVIR.VDF", newer, newer.size() / 2);
            },
            "download of ANTIVIR.VDF failed" },
        { "file missing on the server",
            [&] { server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) } })); },
            "download of ANTIVIR.VDF failed" },
        { "file is not the listed one",
            [&] {
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer + "x") } }));
                server.serve("/ANTIVIR.VDF", newer);
            },
            "is not the listed file" },
        { "name leaving the Update folder",
            [&] {
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) }, { "../ANTIVIR.VDF", md5(newer) } }));
                server.serve("/ANTIVIR.VDF", newer);
            },
            "outside the Update folder" },
        { "Update folder missing",
            [&] {
                ASSERT_EQ(::rmdir((appDir + "Update").c_str()), 0);
                server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) } }));
                server.serve("/ANTIVIR.VDF", newer);
            },
            "could not be created" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* path : { "/update.ini", "/ANTIVIR.VDF" })
            server.forget(path);
        progress = {};
        c.arrange();

        auto report = runUpdate();

        EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
        EXPECT_NE(report.reason.find(c.reasonHolds), std::string::npos) << report.reason;
        EXPECT_EQ(progress.stages.back(), (std::pair<int, std::string>(5, ErrorText)));
        EXPECT_FALSE(progress.reasons.empty());
        EXPECT_TRUE(engine->loaded());
        EXPECT_EQ(definitionsDate(), originalDate);
        EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
        EXPECT_TRUE(windows.codes.empty());
        EXPECT_EQ(lastUpdate(), StampBefore);
        EXPECT_TRUE(folderNames("Update/").empty());
        EXPECT_FALSE(files::exists(app.path() + "/../ANTIVIR.VDF.part"));
    }
    EXPECT_EQ(server.requestCount("/../ANTIVIR.VDF"), 0);
}

TEST_F(UpdateFixture, DefinitionsThatDoNotLoadAreReplacedByTheBackup)
{
    std::string broken = "VZVDF\r\n\x1a this is no definitions file";
    server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(broken) } }));
    server.serve("/ANTIVIR.VDF", broken);
    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Restored);
    EXPECT_NE(std::find(progress.stages.begin(), progress.stages.end(), std::pair<int, std::string>(4, RestoreText)),
        progress.stages.end());
    EXPECT_EQ(progress.lastText(), FinishingText);
    EXPECT_EQ(*digests.md5OfFile(appDir + "ANTIVIR.VDF"), originalDigest);
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(definitionsDate(), originalDate);
    EXPECT_EQ(windows.codes, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
    EXPECT_TRUE(ui.shown.empty()) << "the backup started without a message";
    EXPECT_EQ(lastUpdate(), StampOfTheClock);
}

TEST_F(UpdateFixture, TheDefinitionsProgramPublishesAFolderTheUpdateTakes)
{
    TempDir published;
    std::string command = "'" + builtAppDir() + "vodazedad-vdf' --manifest '" + sourceDir()
        + "/outside/savapi/signatures/definitions.ini' --date " + NewerDate + " --publish '" + published.path()
        + "' --with '" + appDir + "AVEWIN32.DLL' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string list = readAll(published.file("update.ini"));
    EXPECT_EQ(list,
        "FILE=ANTIVIR.VDF\r\nMD5=" + *digests.md5OfFile(published.file("ANTIVIR.VDF")) + "\r\nFILE=AVEWIN32.DLL\r\nMD5="
            + *digests.md5OfFile(appDir + "AVEWIN32.DLL") + "\r\n");
    for (const char* name : { "update.ini", "ANTIVIR.VDF", "AVEWIN32.DLL" })
        server.serve(std::string("/") + name, readAll(published.file(name)));

    auto report = runUpdate();

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    // The engine module was the same: only the definitions came.
    EXPECT_EQ(report.installed, std::vector<std::string> { "ANTIVIR.VDF" });
    EXPECT_EQ(server.requestCount("/AVEWIN32.DLL"), 0);
    EXPECT_EQ(definitionsDate(), NewerDate);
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
    auto thread = platform::WindowThread::start(std::move(*endpoint), [&](const platform::WindowMessage& message) {
        if (auto command = ServiceCommand::decode(message.data.data(), message.data.size())) {
            std::lock_guard lock(mutex);
            received.push_back(command->code);
        }
        return 1u;
    });
    ASSERT_TRUE(thread.ok());
    std::string newer = newerDefinitions();
    server.serve("/update.ini", listOf({ { "ANTIVIR.VDF", md5(newer) } }));
    server.serve("/ANTIVIR.VDF", newer);

    platform::UnixWindowChannel channel;
    update::SignatureUpdateParts parts { appDir, server.baseUrl(), downloader, digests, progress, *engine, channel, *registry,
        clock };
    auto report = update::RunSignatureUpdate(parts);

    EXPECT_EQ(report.outcome, UpdateOutcome::Installed) << report.reason;
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::uint32_t> { service_command::ReleaseEngine, service_command::ReloadEngine }));
}

} // namespace
} // namespace vz::test

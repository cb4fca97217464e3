#pragma once

#include "common/date_time.h"
#include "common/files.h"
#include "common/schedule/last_update.h"
#include "common/service_command.h"
#include "common/schedule/update_state.h"
#include "platform/digest/list_signatures.h"
#include "platform/digest/openssl_digests.h"
#include "platform/process/definitions_compiler_program.h"
#include "vodazedad/shell/definitions_trial.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/http/curl_downloader.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/definitions_publisher.h"
#include "tests/support/local_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/shell/recording_service_window.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/signature_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vz::test {

// What the progress window would have shown.
class RecordingUpdateProgress final : public update::UpdateProgress {
public:
    void open() override { opened = true; }
    void showStage(int position, std::string_view text) override { stages.emplace_back(position, std::string(text)); }
    // The total size is dropped; only the name and the bytes received so far are kept.
    void showDownload(std::string_view name, std::uint64_t received, std::optional<std::uint64_t>) override
    {
        downloads.emplace_back(std::string(name), received);
    }
    void showReason(std::string_view reason) override { reasons.emplace_back(reason); }
    void showFailure(update::UpdateFailure failure) override { failures.push_back(failure); }
    // Counts how often the update let waiting window messages run.
    void processWaitingMessages() override { ++messageRounds; }
    void closeAfter(std::chrono::milliseconds after) override { closedAfter = after; }

    // Stage positions in the order they were shown, for comparing against an expected sequence.
    std::vector<int> positions() const
    {
        std::vector<int> p;
        for (const auto& stage : stages)
            p.push_back(stage.first);
        return p;
    }
    // The text of the latest stage, or empty when no stage was shown.
    std::string lastText() const { return stages.empty() ? std::string() : stages.back().second; }

    bool opened = false;
    std::vector<std::pair<int, std::string>> stages;
    std::vector<std::pair<std::string, std::uint64_t>> downloads;
    std::vector<std::string> reasons;
    std::vector<update::UpdateFailure> failures;
    int messageRounds = 0;
    std::optional<std::chrono::milliseconds> closedAfter;
};

// The date that newerDefinitions and realDefinitions use when none is given.
inline constexpr const char* NewerDate = "2030-01-02";

// The real compiler, counting its runs.
class CountingCompiler final : public update::DefinitionsCompiler {
public:
    Result<void> compile(const std::string& folder, const std::string& output) override
    {
        // Counted before the real run, so failed compilations count too.
        ++runs;
        return real.compile(folder, output);
    }
    platform::ProgramDefinitionsCompiler real { builtAppDir() + "vodazedad-vdf" };
    int runs = 0;
};

// An installation folder of the test's own with the built engine, its definitions and
// the Backup and Update folders; a local web server as the update location; the real
// downloader, digests and engine.
class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        appDir = app.path() + "/";
        for (const char* name : { "SAVAPI.DLL", "AVEWIN32.DLL", "ANTIVIR.VDF" })
            ASSERT_TRUE(files::copyFile(builtAppDir() + name, appDir + name, files::Overwrite::Yes).ok()) << name;
        app.mkdir("Backup");
        app.mkdir("Update");
        app.mkdir("keys");
        auto pair = platform::makeEd25519KeyPair();
        ASSERT_TRUE(pair.ok());
        privateKey = pair->first;
        publicKey = pair->second;
        // The signature checker reads publisher.pem from this keys folder, so lists signed with
        // privateKey are accepted.
        ASSERT_TRUE(files::replaceFile(appDir + "keys/publisher.pem", publicKey).ok());
        registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        engine = std::make_unique<scan::EngineSession>(loader, ui, appDir);
        // The engine must start with the copied definitions before any test runs.
        ASSERT_EQ(engine->start(scan::ShowMessage::Yes), 0);
        // The starting digest and date, recorded so tests can check whether ANTIVIR.VDF was
        // replaced.
        originalDigest = *digests.md5OfFile(appDir + "ANTIVIR.VDF");
        originalDate = definitionsDate();
        // A value no run writes, to see whether one did.
        ASSERT_TRUE(schedule::writeLastUpdate(*registry, LocalDateTime { 2001, 1, 1, 0, 0, 0, 1 }).ok());
    }

    // The default definitions compiled again with another date, by the definitions
    // program of the build.
    std::string newerDefinitions(const char* date = NewerDate)
    {
        // The output name carries the date, so definitions with different dates do not overwrite
        // each other in scratch.
        std::string out = scratch.file(std::string("ANTIVIR-") + date + ".VDF");
        std::string command = "'" + builtAppDir() + "vodazedad-vdf' --manifest '" + sourceDir()
            + "/outside/savapi/signatures/definitions.ini' --date " + date + " -o '" + out + "' >/dev/null";
        // The program's output is discarded; only its exit status is checked.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readAll(out);
    }

    // Definitions of `count` signatures of their own, compiled from a folder.
    std::string realDefinitions(const char* date = NewerDate, int count = 20) { return compileDefinitions(date, count); }

    // Both digest helpers rewrite the same scratch file, so each digest covers only the bytes
    // passed in that call.
    std::string md5(const std::string& bytes) { return *digests.md5OfFile(scratch.write("digest-input", bytes)); }
    std::string sha256(const std::string& bytes) { return *digests.sha256OfFile(scratch.write("digest-input", bytes)); }

    struct Listed {
        std::string name;
        std::string bytes;
    };
    // The list a publisher writes: per file its name, size, SHA-256 and MD5.
    std::string listOf(const std::vector<Listed>& entries)
    {
        // CRLF lines under [update]. For example, a 3-byte ANTIVIR.VDF adds "FILE=ANTIVIR.VDF",
        // "SIZE=3", then its SHA256 and MD5 lines.
        std::string list = "[update]\r\n";
        for (const auto& entry : entries)
            list += "FILE=" + entry.name + "\r\nSIZE=" + std::to_string(entry.bytes.size()) + "\r\nSHA256=" + sha256(entry.bytes)
                + "\r\nMD5=" + md5(entry.bytes) + "\r\n";
        return list;
    }
    void serveSignedList(const std::string& list, const std::string& key)
    {
        server.serve("/update.ini", list);
        // The signature covers the exact list bytes, and the key is a parameter so tests can sign
        // with an untrusted key.
        auto signature = platform::signWithEd25519(key, list);
        ASSERT_TRUE(signature.ok());
        server.serve("/update.ini.sig", *signature);
    }
    // Publishes the definitions on the test's server with a list signed by the trusted key.
    void publish(const std::string& definitions)
    {
        serveSignedList(listOf({ { "ANTIVIR.VDF", definitions } }), privateKey);
        // The file is served under the same name the list gives it.
        server.serve("/ANTIVIR.VDF", definitions);
    }

    update::UpdateReport runUpdate(std::string location = {})
    {
        // An empty location means this test's server.
        update::SignatureUpdateParts parts { appDir, location.empty() ? server.baseUrl() : location, downloader, digests,
            signatures, compiler, trial, progress, engine.get(), windows, *registry, clock };
        return update::RunSignatureUpdate(parts);
    }

    // The number of signatures the running engine reports.
    std::uint32_t definitionsCount() const { return engine->info().knownViruses; }

    std::string definitionsDate() const
    {
        auto info = engine->info();
        char text[16];
        // Ten characters such as "2030-01-02", in the same form as NewerDate, so the two can be
        // compared as text.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", info.definitionsYear, info.definitionsMonth, info.definitionsDay);
        return text;
    }

    std::vector<std::string> folderNames(const std::string& folder)
    {
        std::vector<std::string> names;
        // A folder that cannot be listed gives an empty list, and the names are sorted so
        // comparisons do not depend on listing order.
        for (const auto& entry : files::listDirectory(appDir + folder).valueOr({}))
            names.push_back(entry.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Still shows the 2001 marker written in SetUp unless a run wrote a new value.
    std::string lastUpdate() { return schedule::readLastUpdate(*registry); }

    TempDir app;
    TempDir scratch;
    std::string appDir;
    LocalHttpServer server;
    platform::CurlDownloader downloader { platform::DownloadLimits { std::chrono::seconds(5), std::chrono::seconds(5), 1,
        std::chrono::seconds(60), 5 } };
    platform::OpenSslDigests digests;
    RecordingUpdateProgress progress;
    RecordingServiceWindow windows;
    StoppedClock clock;
    RecordingUserInterface ui;
    platform::DynamicLibraryLoader loader;
    // Built from app.path(), which is declared earlier, so app already exists when this member is
    // constructed.
    platform::Ed25519ListSignatures signatures { app.path() + "/keys/" };
    CountingCompiler compiler;
    update::EngineDefinitionsTrial trial { loader, app.path() + "/" };
    std::string privateKey;
    std::string publicKey;
    std::unique_ptr<Registry> registry;
    // Declared after loader, ui and registry, so it is destroyed before the objects it was given.
    std::unique_ptr<scan::EngineSession> engine;
    std::string originalDigest;
    std::string originalDate;
};

} // namespace vz::test

// The mail scan with the real scan engine of the build's installation folder, and the
// administrators' tool on message files.
#include "common/engine/scan_engine.h"
#include "common/environment.h"
#include "platform/atoms/file_atom_table.h"
#include "common/settings/profile.h"
#include "common/settings/settings_names.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/registry/sqlite_registry.h"
#include "service/mail/engine_file_tester.h"
#include "service/mail/mail_scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace vz::mail {
namespace {

using test::base64;
using test::standardTestFile;

// An attachment named only by Content-Disposition, as many mailers write it.
std::string infectedMessage()
{
    return "Subject: report\r\n"
           "Content-Type: multipart/mixed; boundary=\"----=_A\"\r\n"
           "\r\n"
           "------=_A\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "see attached\r\n"
           "------=_A\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"../report.com\"\r\n"
           "\r\n"
        + base64(standardTestFile()) + "\r\n------=_A--\r\n";
}

TEST(MailScanWithEngine, InfectedAttachmentIsFoundAndCutOut)
{
    platform::DynamicLibraryLoader loader;
    auto engine = engine::ScanEngine::start(loader, engine::EnginePaths::inFolder(test::builtAppDir()));
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    EngineFileTester tester(**engine);

    test::TempDir dir;
    NoGuard guard;
    // The atom table is kept in a file inside the temp folder, so the check after the infected
    // scan reads it back from there.
    platform::FileAtomTable atoms(dir.file("atoms"));
    // The scan gets the engine-backed tester, the guard, the atom table and its own scratch
    // folder; the same scan object is reused for every message in this test.
    MailScan scan(guard, tester, atoms, dir.mkdir("scratch"));

    std::string infected = dir.write("infected.eml", infectedMessage());
    MailScanOutcome outcome = scan.scanMessage(infected);
    // Rewritten means the message file itself is changed in place: the new text must start with a
    // Subject naming the virus the scan reported, and the encoded attachment must be gone from it.
    ASSERT_EQ(outcome.disposition, MailScanOutcome::Disposition::Rewritten);
    ASSERT_FALSE(outcome.lastVirusName.empty());
    std::string rewritten = test::readAll(infected);
    // rfind with a start position of 0 can only match at the very beginning, so this checks that
    // the rewritten file starts with the new Subject line, not merely that it contains it.
    EXPECT_EQ(rewritten.rfind("Subject: [Vantrelo Vodazedad removed virus: " + outcome.lastVirusName + "] report\r\n", 0), 0u);
    EXPECT_EQ(rewritten.find(base64(standardTestFile())), std::string::npos);
    // After an infected message the atom "qelavat" is expected to be set in the table.
    EXPECT_TRUE(atoms.findAtom("qelavat").value());
    // The part's filename "../report.com", taken relative to the scratch folder, would land in the
    // temp folder itself; no file of that name may appear there.
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.com")));

    // A stray character in the base64 text ends our decoder early, while other mail
    // programs read on: the test of the whole message still finds it.
    std::string encoded = base64(standardTestFile());
    // The "*" goes after the first 8 base64 characters, so a decoder that stops at it gets only 8
    // * 6 / 8 = 6 bytes, a prefix of the test file.
    std::string stray = dir.write("stray.eml",
        "Subject: s\r\nContent-Type: application/octet-stream; name=x.com\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + encoded.substr(0, 8) + "*" + encoded.substr(8) + "\r\n");
    outcome = scan.scanMessage(stray);
    EXPECT_EQ(outcome.disposition, MailScanOutcome::Disposition::Rewritten);
    // Two results are expected: entry 0 for the whole message, tested under the name "message.eml"
    // and found infected, and entry 1 for the part alone, which is clean.
    ASSERT_EQ(outcome.attachments.size(), 2u);
    EXPECT_EQ(outcome.attachments[0].name, "message.eml");
    EXPECT_FALSE(outcome.attachments[0].virusName.empty());
    EXPECT_TRUE(outcome.attachments[1].virusName.empty()) << "the part alone decodes to a harmless prefix";

    std::string clean = dir.write("clean.eml", "Subject: hi\r\nContent-Type: application/x; name=a.txt\r\n\r\nharmless\r\n");
    // With MailScan a clean message is given the Deleted disposition and its file is removed. The
    // command-line tool below instead keeps clean files unless --delete-clean is given.
    EXPECT_EQ(scan.scanMessage(clean).disposition, MailScanOutcome::Disposition::Deleted);
    EXPECT_FALSE(std::filesystem::exists(clean));
}

// Both checks share one engine, scan and temp folder, and put the same encoded test file into each
// message.
TEST(MailScanWithEngine, BoundsAndHeaderlessInfectedPartsAreNeverPassed)
{
    platform::DynamicLibraryLoader loader;
    auto engine = engine::ScanEngine::start(loader, engine::EnginePaths::inFolder(test::builtAppDir()));
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    EngineFileTester tester(**engine);
    test::TempDir dir;
    NoGuard guard;
    platform::FileAtomTable atoms(dir.file("atoms"));
    MailScan scan(guard, tester, atoms, dir.mkdir("scratch"));
    const std::string encoded = base64(standardTestFile());

    // 51 levels deep: whatever the engine makes of it, the message is not passed.
    std::string head, tail;
    // Each pass opens one more multipart level with its own boundary, d0 to d50. Its closing
    // boundary is put in front of tail, so the levels close in reverse order and the nesting is
    // well formed: 51 levels in all.
    for (int i = 0; i < 51; ++i) {
        head += "Content-Type: multipart/mixed; boundary=d" + std::to_string(i) + "\r\n\r\n--d" + std::to_string(i) + "\r\n";
        tail = "\r\n--d" + std::to_string(i) + "--\r\n" + tail;
    }
    const std::string deep = head + "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + tail;
    std::string deepPath = dir.write("deep.eml", deep);
    // NotScanned, with the file unchanged byte for byte: a message past the nesting bound is
    // neither rewritten nor deleted.
    EXPECT_EQ(scan.scanMessage(deepPath).disposition, MailScanOutcome::Disposition::NotScanned);
    EXPECT_EQ(test::readAll(deepPath), deep);

    // An infected part with no Content-Disposition: cut out, the rest stays.
    std::string plain = dir.write("plain.eml",
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n--p\r\n\r\nhello\r\n"
        "--p\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + encoded + "\r\n--p--\r\n");
    // The infected part has a Content-Type but no Content-Disposition and no name, and it must
    // still be cut out.
    MailScanOutcome outcome = scan.scanMessage(plain);
    ASSERT_EQ(outcome.disposition, MailScanOutcome::Disposition::Rewritten);
    std::string rewritten = test::readAll(plain);
    EXPECT_EQ(rewritten.find(encoded), std::string::npos);
    // The first part has no headers at all. It must survive with the boundaries on both sides, and
    // the closing boundary must stay the last text in the file.
    EXPECT_NE(rewritten.find("\r\n--p\r\n\r\nhello\r\n--p\r\n"), std::string::npos);
    EXPECT_TRUE(rewritten.ends_with("\r\n--p--\r\n"));
}

// exitCode stays -1 when the tool could not be started or did not exit normally. output collects
// all of the tool's standard output.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun runTool(const std::string& arguments)
{
    ToolRun run;
    // Only the tool path is put in single quotes here, so callers must quote each file path in
    // arguments themselves. 2>/dev/null keeps standard error out of output.
    std::string command = "'" + test::builtAppDir() + "vodazedad-mailscan' " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buf[512];
    // fgets reads at most 511 characters per call, so a long line arrives in pieces and is joined
    // here. The loop ends at end of file.
    while (std::fgets(buf, sizeof buf, pipe))
        run.output += buf;
    int status = ::pclose(pipe);
    // pclose returns a wait status. Only a normal exit yields a real exit code; a tool killed by a
    // signal leaves -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(MailScanTool, RewritesDeletesAndReports)
{
    test::TempDir dir;
    // The runtime folder is pointed into the temp folder, so the atom file the tool writes lands
    // under dir/run, where the last check reads it.
    test::ScopedEnv runtime(environment::RuntimeDirVariable, dir.file("run"));
    std::string infected = dir.write("infected.eml", infectedMessage());
    std::string clean = dir.write("clean.eml", "Subject: hi\r\n\r\nhello\r\n");

    struct Case {
        std::string arguments;
        int exitCode;
        std::string firstLine;
    };
    // The cases run in order on shared files. The first leaves clean.eml in place and the second
    // deletes it, so swapping them breaks both. The codes used are 0 for clean, 1 for infected,
    // and 2 for a file that cannot be opened or for no arguments.
    const Case cases[] = {
        { "'" + clean + "'", 0, clean + ": clean\n" }, // typed by hand: a clean message stays
        { "--delete-clean '" + clean + "'", 0, clean + ": clean, deleted\n" },
        { "'" + infected + "'", 1, infected + ": infected (" },
        { "'" + dir.file("missing.eml") + "'", 2, dir.file("missing.eml") + ": cannot be opened\n" },
        { "", 2, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Only the start of the output is compared, since the infected line goes on with the virus
        // name. For the empty argument list firstLine is empty, so only the exit code is checked
        // there.
        EXPECT_EQ(run.output.substr(0, c.firstLine.size()), c.firstLine);
    }
    EXPECT_FALSE(std::filesystem::exists(clean));
    EXPECT_NE(test::readAll(infected).find("removed virus: "), std::string::npos);
    // The tool records the atom as a file under the runtime folder holding "1\n".
    EXPECT_EQ(test::readAll(dir.file("run/atoms/qelavat")), "1\n");
}

TEST(MailScanTool, HelpCheckUnnamedPartsAndTheMachineLanguage)
{
    test::TempDir dir;
    test::ScopedEnv runtime(environment::RuntimeDirVariable, dir.file("run"));

    ToolRun help = runTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("with --delete-clean it is DELETED"), std::string::npos);
    EXPECT_NE(help.output.find("Exit code: 0 every file clean; 1 a virus was found"), std::string::npos);
    EXPECT_EQ(runTool("--bogus").exitCode, 2);
    // --check together with --delete-clean is refused as a usage error with code 2, the same code
    // as an unknown option.
    EXPECT_EQ(runTool("--check --delete-clean x").exitCode, 2);
    ToolRun version = runTool("--version");
    EXPECT_EQ(version.exitCode, 0);
    // rfind at position 0 checks that the version output begins with the tool's name and a space.
    EXPECT_EQ(version.output.rfind("vodazedad-mailscan ", 0), 0u) << version.output;

    // --check leaves both files as they are and adds no atom; an infected part without
    // a name is shown under the name it was tested as.
    const std::string unnamed = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"
                                "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + base64(standardTestFile()) + "\r\n--b--\r\n";
    std::string infected = dir.write("unnamed.eml", unnamed);
    std::string clean = dir.write("clean.eml", "Subject: hi\r\n\r\nhello\r\n");
    // Both files are scanned in one run. The exit code is 1 because one of them is infected, even
    // though the other is clean.
    ToolRun check = runTool("--check '" + clean + "' '" + infected + "'");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.output.find(clean + ": clean, checked only\n"), std::string::npos) << check.output;
    // The infected part has neither a name nor a Content-Type. As the message's second part, it is
    // listed under the name attachment-2.
    EXPECT_NE(check.output.find("\n  attachment-2: "), std::string::npos) << check.output;
    EXPECT_EQ(test::readAll(infected), unnamed);
    EXPECT_EQ(test::readAll(clean), "Subject: hi\r\n\r\nhello\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("run/atoms/qelavat")));

    // The texts follow the machine-wide Language, not the user's Options Language.
    test::ScopedEnv registryDir(environment::RegistryDirVariable, dir.mkdir("registry"));
    {
        // The registry folder variable set just above is inherited by the tool started through
        // popen, so the tool reads the values written here.
        auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
        ASSERT_TRUE(registry);
        auto key = registry->createKey(Hive::LocalMachine, settings::MachineKey);
        ASSERT_TRUE(key.ok());
        // The machine-wide Language is set to German while the user's Options language is English.
        // The tool's answer "sauber" shows it follows the machine setting.
        ASSERT_TRUE((*key)->set(settings::Language, RegValue::string("de-de")).ok());
        ASSERT_TRUE(Profile(*registry).writeString(settings::Options, settings::OptLanguage, "en-us").ok());
    }
    ToolRun german = runTool("'" + clean + "'");
    EXPECT_EQ(german.exitCode, 0);
    EXPECT_EQ(german.output, clean + ": sauber\n");
}

} // namespace
} // namespace vz::mail

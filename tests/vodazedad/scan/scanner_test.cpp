/*
 * Tests the scanner's option parser, its help text and its exit-status rule directly, then runs
 * copies of the built `vodazedad-scan` program end to end. The end-to-end tests create files in a
 * temporary folder and run the scanner through the fixture's `Installation::scan` or `run`. They
 * check the listed lines, the messages on standard error and the exit status, and, in one test,
 * the scan log, scan report, infection log and quarantine index read back through the record
 * readers. The signal test starts the scanner with fork and exec so it can send signals and read
 * the pipes while the scan is still running. The tests that switch users or change ownership act
 * as root, and the last one is skipped without it.
 */
#include "vodazedad/scan/scanner_options.h"

#include "common/files.h"
#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "common/records/scan_report.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/scan/scanner_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz::scan {

TEST(ScannerOptions, ArgumentsAndTheirErrors)
{
    using Kind = ScannerOptions::Kind;
    // One row per command line: whether it parses, and if so the kind of run and the action index
    // it must yield (clean 0, quarantine 1, delete 2, none 3, unset when absent).
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Kind kind;
        std::optional<int> action;
    } cases[] = {
        { { "/home" }, true, Kind::Paths, std::nullopt },
        { { "--action", "clean", "a", "b" }, true, Kind::Paths, 0 },
        { { "--action=quarantine", "a" }, true, Kind::Paths, 1 },
        { { "--action", "delete", "--", "--odd-name" }, true, Kind::Paths, 2 },
        { { "--action", "none", "a" }, true, Kind::Paths, 3 },
        { { "--memory" }, true, Kind::Memory, std::nullopt },
        { { "--entire-system" }, true, Kind::Command, std::nullopt },
        { { "--help", "--bogus" }, true, Kind::Help, std::nullopt },
        { {}, false, Kind::Paths, std::nullopt },
        { { "--action" }, false, Kind::Paths, std::nullopt },
        { { "--action", "burn", "a" }, false, Kind::Paths, std::nullopt },
        { { "--bogus", "a" }, false, Kind::Paths, std::nullopt },
        { { "--system", "--cds" }, false, Kind::Paths, std::nullopt },
        { { "--system", "/home" }, false, Kind::Paths, std::nullopt },
    };
    for (const auto& c : cases) {
        auto parsed = parseScannerOptions(c.args);
        // The first argument, or "(none)" for the empty row, names the failing row; ASSERT stops
        // the loop at the first parse that goes the wrong way.
        ASSERT_EQ(parsed.options.has_value(), c.ok) << (c.args.empty() ? "(none)" : c.args[0]);
        if (!c.ok) {
            EXPECT_FALSE(parsed.error.empty());
            continue;
        }
        EXPECT_EQ(parsed.options->kind, c.kind);
        EXPECT_EQ(parsed.options->action, c.action);
    }
    // A scan command such as `--hard-drives` is stored in `command`, separate from `kind`.
    auto commands = parseScannerOptions({ "--hard-drives" });
    EXPECT_EQ(commands.options->command, ScanCommand::HardDrives);
    // After `--`, a word that starts with dashes is taken as a path, not as an option.
    EXPECT_EQ(parseScannerOptions({ "--", "--odd-name" }).options->paths, std::vector<std::string> { "--odd-name" });
}

TEST(ScannerOptions, ListingExclusionsVersionAndStandardInput)
{
    using Kind = ScannerOptions::Kind;
    // The defaults let each row name only what it changes: a paths run that lists every file with
    // a summary and no JSON.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Kind kind = Kind::Paths;
        Listing listing = Listing::All;
        bool summary = true;
        bool json = false;
    } cases[] = {
        { { "-i", "a" }, true, Kind::Paths, Listing::Infected },
        { { "--infected", "--no-summary", "a" }, true, Kind::Paths, Listing::Infected, false },
        { { "--quiet", "-i", "a" }, true, Kind::Paths, Listing::Quiet }, // quiet wins either way
        { { "-i", "--quiet", "a" }, true, Kind::Paths, Listing::Quiet },
        { { "--json", "a" }, true, Kind::Paths, Listing::All, true, true },
        { { "--version" }, true, Kind::Version },
        { { "-V", "--bogus" }, true, Kind::Version },
        { { "-" }, true, Kind::StandardInput },
        { { "--action", "delete", "-" }, true, Kind::StandardInput },
        { { "--", "-" }, true, Kind::Paths }, // a file named "-"
        { { "-", "a" }, false },
        { { "-", "--memory" }, false },
        { { "--exclude" }, false },
        { { "--exclude=", "a" }, false },
        { { "--exclude-dir", "a" }, false }, // the pattern took the only target
        { { "--exclude-dirs=x", "a" }, false },
    };
    for (const auto& c : cases) {
        auto parsed = parseScannerOptions(c.args);
        // The parser's error is printed with the row so a wrong rejection says why.
        ASSERT_EQ(parsed.options.has_value(), c.ok) << c.args[0] << " " << parsed.error;
        if (!c.ok) {
            EXPECT_FALSE(parsed.error.empty());
            continue;
        }
        EXPECT_EQ(parsed.options->kind, c.kind) << c.args[0];
        EXPECT_EQ(parsed.options->listing, c.listing) << c.args[0];
        EXPECT_EQ(parsed.options->summary, c.summary) << c.args[0];
        EXPECT_EQ(parsed.options->json, c.json) << c.args[0];
    }
    // Both spellings, the separate word and `=`, go to the same list in command-line order, and a
    // pattern with a space is kept whole; file and folder patterns are kept apart.
    auto patterns = parseScannerOptions({ "--exclude=*.iso", "--exclude-dir", ".git", "--exclude", "a b", "--exclude-dir=/x/*", "t" });
    ASSERT_TRUE(patterns.options);
    EXPECT_EQ(patterns.options->exclusions.files, (std::vector<std::string> { "*.iso", "a b" }));
    EXPECT_EQ(patterns.options->exclusions.folders, (std::vector<std::string> { ".git", "/x/*" }));
    EXPECT_EQ(patterns.options->paths, std::vector<std::string> { "t" });

    // The help says what the default action is and never that unrepairable files are deleted.
    std::string usage = scannerUsage();
    EXPECT_NE(usage.find("which is quarantine unless changed"), std::string::npos);
    EXPECT_NE(usage.find("cannot be repaired is left"), std::string::npos);
    // The phrase is looked for across the usage text's line break and indentation, so it is absent
    // only in this wrapped form.
    EXPECT_EQ(usage.find("cannot be repaired\n                     are deleted"), std::string::npos);
}

TEST(ScannerOptions, ExitStatus)
{
    // Designated initializers must name ScanVerdict's fields in declaration order; unnamed fields
    // stay zero or false.
    struct Case {
        ScanVerdict verdict;
        int status;
    } cases[] = {
        { {}, 0 },
        { { .infections = 3 }, 1 },
        { { .infections = 3, .warnings = 2 }, 1 },
        { { .warnings = 2 }, 2 },
        // Stopped by Ctrl-C or SIGTERM: never 0.
        { { .aborted = true }, 2 },
        { { .infections = 1, .aborted = true }, 1 },
        { { .recordsNotWritten = 1 }, 2 },
        { { .infections = 1, .recordsNotWritten = 4 }, 1 },
        { { .missingTargets = 1 }, 2 },
        { { .infections = 2, .missingTargets = 1 }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scannerExitStatus(c.verdict), c.status) << c.verdict.infections << c.verdict.warnings << c.verdict.aborted
                                                         << c.verdict.recordsNotWritten << c.verdict.missingTargets;
}

TEST(Scanner, ACopiedInstallationQuarantinesTheTestFileAndRecordsIt)
{
    // Sets up the copy and registry by hand instead of with `Installation`, using bare single
    // quotes, so the temporary paths must hold no quote.
    test::TempDir dir;
    // A copy of the installation folder and a registry folder with nothing in it.
    ASSERT_EQ(run("cp -r '" + test::builtAppDir() + "' '" + dir.file("app") + "'").first, 0);
    dir.mkdir("registry");
    // The returned absolute path is what every record must name.
    std::string virus = dir.write("data/sub/eicar.com", std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    dir.write("data/clean.txt", "nothing here");
    std::string env = "VODAZEDAD_REGISTRY_DIR='" + dir.file("registry") + "' VODAZEDAD_RUNTIME_DIR='" + dir.file("run") + "' ";
    // Started from the data folder with a relative target: records still hold full paths.
    auto [status, output] = run("cd '" + dir.file("data") + "' && " + env + "'" + dir.file("app/vodazedad-scan") + "' .");
    // One infection gives status 1 even though it was quarantined under the default action.
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Files scanned: 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Report: "), std::string::npos) << output;

    std::string app = dir.file("app") + "/";
    EXPECT_FALSE(files::exists(virus));
    // The first quarantined file is named AV0.QRT, and it must be readable by its owner only.
    ASSERT_TRUE(files::exists(app + "Quarantine/AV0.QRT"));
    EXPECT_EQ(files::status(app + "Quarantine/AV0.QRT")->mode & 077, 0u);

    records::RecordLocation location(app);
    auto log = records::readScanLog(location);
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->size(), 1u);
    // The exact result code the scan log stores for this run, compared as the product and sum it
    // is written as.
    EXPECT_EQ((*log)[0].resultCode, 6 * 16 + 2);
    EXPECT_EQ((*log)[0].infections, 1);
    EXPECT_EQ((*log)[0].task, dir.file("data"));

    // The log entry names the report file, so the report is found through the log and not by a
    // fixed path.
    auto report = records::readScanReport((*log)[0].reportPath);
    ASSERT_TRUE(report.ok());
    bool quarantined = false;
    for (const auto& r : *report)
        quarantined = quarantined || (r.code == records::RecordCode::Quarantined && r.path() == virus);
    EXPECT_TRUE(quarantined);

    auto infections = records::readInfectionLog(location);
    ASSERT_TRUE(infections.ok());
    ASSERT_EQ(infections->size(), 1u);
    EXPECT_EQ((*infections)[0].path, virus);

    auto index = records::readQuarantineIndex(location);
    ASSERT_TRUE(index.ok());
    ASSERT_EQ(index->size(), 1u);
    EXPECT_EQ((*index)[0].fileName, "AV0.QRT");
    EXPECT_EQ((*index)[0].formerPath, virus);

    // A clean folder exits 0; a missing target is an error.
    EXPECT_EQ(run(env + "'" + app + "vodazedad-scan' '" + dir.file("data") + "'").first, 0);
    EXPECT_EQ(run(env + "'" + app + "vodazedad-scan' '" + dir.file("nothing-here") + "'").first, 2);
    EXPECT_EQ(run(env + "'" + app + "vodazedad-scan' --help").first, 0);
}

TEST(Scanner, EachFileIsListedAsItIsDoneEvenWhenNoRecordCanBeWritten)
{
    // The fixture copies the installation and checks the copy succeeded before anything else.
    Installation inst;
    ASSERT_TRUE(inst.ok);
    // Reports/ is a plain file: no report, log or index can be written.
    ASSERT_EQ(run("rm -rf " + shellQuoted(inst.app() + "Reports")).first, 0);
    // A plain file where the Reports folder was makes every record write fail with ENOTDIR.
    inst.dir.write("app/Reports", "not a folder");
    std::string clean = inst.dir.write("data/clean.txt", "nothing here");
    // A name that would forge a clean line and clear the screen if printed raw.
    std::string hostile = inst.dir.write("data/a\n/etc/shadow: OK\x1b[2J\xff", "nothing here either");
    inst.dir.write("data/eicar.com", Eicar);

    auto r = inst.scan("--action none " + shellQuoted(inst.dir.file("data")));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(clean + ": OK\n"), std::string::npos) << r.out;
    // Each control or invalid byte appears as backslash text: the newline as `\n`, ESC as `\x1b`
    // and 0xff as `\xff`.
    EXPECT_NE(r.out.find(inst.dir.file("data/a\\n/etc/shadow: OK\\x1b[2J\\xff: OK\n")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(inst.dir.file("data/eicar.com") + ": Vz-Test.StandardFile FOUND\n"), std::string::npos) << r.out;
    // No line may be the forged clean result the name would print if its newline were written raw.
    EXPECT_EQ(r.out.find("/etc/shadow: OK\n"), std::string::npos);
    // Neither stream may carry a raw escape byte.
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
    EXPECT_EQ(countLines(r.out), 3 + 5) << r.out; // three files, five summary lines, no report
    EXPECT_EQ(r.out.find("Report:"), std::string::npos) << r.out;
    // Said once, with what and why.
    auto said = r.err.find("a record could not be written: ");
    ASSERT_NE(said, std::string::npos) << r.err;
    // Searching again from one past the first match proves there is no second report.
    EXPECT_EQ(r.err.find("a record could not be written", said + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(inst.app() + "Reports/", said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Not a directory", said), std::string::npos) << r.err;

    // Without infections the unwritten records decide: 2.
    auto cleanRun = inst.scan(shellQuoted(clean));
    EXPECT_EQ(cleanRun.status, 2) << cleanRun.out << cleanRun.err;
    EXPECT_NE(cleanRun.out.find(clean + ": OK\n"), std::string::npos) << cleanRun.out;
}

TEST(Scanner, ListingOptionsExclusionsAndMissingTargets)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    // The `.iso` file and the copy under `.git` are infected too, so any exclusion that fails to
    // apply shows up as an extra FOUND line or count.
    std::string clean = inst.dir.write("data/clean.txt", "nothing here");
    std::string virus = inst.dir.write("data/sub/eicar.com", Eicar);
    inst.dir.write("data/skip.iso", Eicar);
    inst.dir.write("data/.git/eicar.com", Eicar);
    // The target comes before the options, so options are accepted after a path; `--action none`
    // keeps the virus in place for every case.
    std::string data = shellQuoted(inst.dir.file("data")) + " --action none --exclude='*.iso' --exclude-dir=.git ";
    std::string found = virus + ": Vz-Test.StandardFile FOUND\n";
    struct Case {
        const char* options;
        std::string out; // all of standard output, or only its start when `prefix`
        bool prefix;
    } cases[] = {
        { "-i --no-summary", found, false },
        { "--quiet", "", false },
        { "--no-summary", "", true }, // checked below: both files, nothing else
        { "-i", found + "Files scanned: 2\n", true },
    };
    for (const auto& c : cases) {
        auto r = inst.scan(data + c.options);
        // Every case still sees the one infection left in place, so each exits 1.
        EXPECT_EQ(r.status, 1) << c.options << r.err;
        if (c.prefix)
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.options;
        else
            EXPECT_EQ(r.out, c.out) << c.options;
    }
    auto all = inst.scan(data + "--no-summary");
    // Without a summary exactly the two scanned files are listed, the clean one among them.
    EXPECT_EQ(countLines(all.out), 2) << all.out;
    EXPECT_NE(all.out.find(clean + ": OK\n"), std::string::npos) << all.out;

    // A missing target among others is listed as an error and counted; the others are
    // scanned; 2 without infections.
    auto missing = inst.scan(shellQuoted(inst.dir.file("gone")) + " " + shellQuoted(clean) + " " + shellQuoted(inst.dir.file("gone2")));
    EXPECT_EQ(missing.status, 2) << missing.out << missing.err;
    EXPECT_NE(missing.out.find(inst.dir.file("gone") + ": No such file or folder ERROR\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find(inst.dir.file("gone2") + ": No such file or folder ERROR\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find(clean + ": OK\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("Files scanned: 1\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("Errors and warnings: 2\n"), std::string::npos) << missing.out;
    // ...and infections still decide.
    EXPECT_EQ(inst.scan(shellQuoted(inst.dir.file("gone")) + " --action none " + shellQuoted(virus)).status, 1);
}

TEST(Scanner, ClamscanSpellingsDoWhatTheirUsersExpect)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string clean = inst.dir.write("data/clean.txt", "nothing here");
    const std::string pipe = inst.dir.file("data/pipe");
    // The FIFO sits in `data`, outside `data/sub`, so only the case that names it directly meets
    // it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The list holds the clean file, an empty line and a missing path; the expected lines show the
    // clean file scanned and the missing path reported.
    const std::string list = inst.dir.write("list.txt", clean + "\n\n" + inst.dir.file("gone") + "\n");
    const std::string log = inst.dir.file("scan.log");
    struct Case {
        const char* name;
        std::function<std::string()> arguments; // the virus file is made anew for each case
        int status;
        std::vector<std::string> out; // lines standard output must hold
        std::function<void(const Installation::Ran&, const std::string& virus)> check;
    } cases[] = {
        { "-r changes nothing", [&] { return "-r --action=none " + shellQuoted(inst.dir.file("data/sub")); }, 1,
            { "Vz-Test.StandardFile FOUND" }, {} },
        { "--remove deletes", [&] { return "--remove " + shellQuoted(inst.dir.file("data/sub")); }, 1, { "Infections removed: 1" },
            [](const auto&, const std::string& virus) { EXPECT_FALSE(files::exists(virus)); } },
        { "--remove=no leaves the stored action", [&] { return "--remove=no --action=none " + shellQuoted(inst.dir.file("data/sub")); }, 1,
            { "Infections removed: 0" }, [](const auto&, const std::string& virus) { EXPECT_TRUE(files::exists(virus)); } },
        { "--stdout changes nothing", [&] { return "--stdout " + shellQuoted(clean); }, 0, { clean + ": OK" }, {} },
        { "a pipe is not a regular file", [&] { return shellQuoted(pipe) + " " + shellQuoted(clean); }, 2,
            { pipe + ": Not a regular file ERROR", clean + ": OK", "Errors and warnings: 1" }, {} },
        { "-f names the targets", [&] { return "-f " + shellQuoted(list); }, 2,
            { clean + ": OK", inst.dir.file("gone") + ": No such file or folder ERROR", "Files scanned: 1" }, {} },
        { "--log keeps what was listed", [&] { return "--action=none --log=" + shellQuoted(log) + " " + shellQuoted(inst.dir.file("data/sub")); },
            1, { "Vz-Test.StandardFile FOUND" },
            [&](const auto& r, const std::string&) { EXPECT_EQ(test::readAll(log), r.out); } },
        { "--bell rings per infection", [&] { return "--bell --action=none " + shellQuoted(inst.dir.file("data/sub")); }, 1, {},
            [](const auto& r, const std::string&) { EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err; } },
        { "an unknown option names --help", [] { return std::string("--max-dir-recursion=3 x"); }, 2, {},
            [](const auto& r, const std::string&) {
                EXPECT_NE(r.err.find("unknown option --max-dir-recursion (see 'vodazedad-scan --help')"), std::string::npos) << r.err;
            } },
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside the loop body.
        SCOPED_TRACE(c.name);
        // Rewritten before each case because `--remove` deleted the previous copy.
        const std::string virus = inst.dir.write("data/sub/eicar.com", Eicar);
        auto r = inst.scan(c.arguments());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& line : c.out)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
        if (c.check)
            c.check(r, virus);
    }
    // --version answers without touching anything: no registry is made.
    test::TempDir registry;
    // A fresh, empty registry folder: anything the scanner created there would show it touched the
    // registry.
    auto version = run("VODAZEDAD_REGISTRY_DIR=" + shellQuoted(registry.path()) + " " + shellQuoted(inst.app() + "vodazedad-scan") + " --version");
    EXPECT_EQ(version.first, 0) << version.second;
    // `rfind(text, 0) == 0` checks that the output starts with `text`.
    EXPECT_EQ(version.second.rfind("vodazedad-scan ", 0), 0u) << version.second;
    EXPECT_TRUE(std::filesystem::is_empty(registry.path()));

    // --json names a missing target among its findings and counts it.
    auto json = inst.scan("--json " + shellQuoted(inst.dir.file("gone")) + " " + shellQuoted(clean));
    // The missing target alone gives 2 here, since the clean file has no infection.
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.out.find("\"errors\":1"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("No such file or folder"), std::string::npos) << json.out;
}

TEST(Scanner, ActionCleanRepairsTheRepairableHostAndLeavesWhatItCannotRepair)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    // The sample folder built beside the tests holds a repairable host, the standard test file and
    // more, copied so the repair happens on the copy.
    ASSERT_EQ(run("cp -r " + shellQuoted(test::binaryDir() + "/sample") + " " + shellQuoted(inst.dir.file("sample"))).first, 0);
    std::string host = inst.dir.file("sample/repairable/host.txt");
    std::string eicar = inst.dir.file("sample/eicar.com");

    auto r = inst.scan("--action clean --json " + shellQuoted(inst.dir.file("sample")));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Repaired in place, not deleted: the appended block is gone, the host text stays.
    EXPECT_EQ(test::readAll(host), "This is a harmless host file.\n");
    EXPECT_EQ(test::readAll(eicar), Eicar);
    EXPECT_NE(r.out.find("{\"path\":\"" + host + "\",\"virus\":\"Vz-Test.AppendedBlock\",\"result\":\"cleaned\""), std::string::npos) << r.out;
    // The standard test file cannot be repaired, so with `clean` it is left as it was and reported
    // with code 3.
    EXPECT_NE(r.out.find("{\"path\":\"" + eicar + "\",\"virus\":\"Vz-Test.StandardFile\",\"result\":\"left\",\"action\":\"Virus can't be removed\",\"code\":3}"),
        std::string::npos)
        << r.out;
    // One JSON object and nothing else on standard output.
    EXPECT_EQ(r.out.rfind("{\"files_scanned\":", 0), 0u) << r.out;
    EXPECT_EQ(countLines(r.out), 1) << r.out;
    // Of the three infections reported, only one counts as removed.
    EXPECT_NE(r.out.find("\"infections\":3,\"removed\":1,"), std::string::npos) << r.out;
    // `clean` never falls back to quarantine for what it cannot repair.
    EXPECT_FALSE(files::exists(inst.app() + "Quarantine/AV0.QRT"));
}

TEST(Scanner, StandardInputIsTestedAsStdinAndNeverActedOn)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    std::string virus = inst.dir.write("in/eicar.com", Eicar);
    std::string clean = inst.dir.write("in/clean.txt", "nothing here");
    // The infected file is fed on standard input, with `quarantine` asked for; the file on disk
    // must stay as it was.
    auto r = inst.scan("--action quarantine -", virus);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The first 40 bytes are "stdin: " (7), the 20-character name, " FOUND" (6), a newline and
    // "Files " (6): the input is named `stdin` and the summary follows directly.
    EXPECT_EQ(r.out.substr(0, 40), "stdin: Vz-Test.StandardFile FOUND\nFiles ") << r.out;
    EXPECT_EQ(test::readAll(virus), Eicar);
    EXPECT_FALSE(files::exists(inst.app() + "Quarantine/AV0.QRT"));
    // Standard error must not show the descriptor path the input is read through.
    EXPECT_EQ(r.err.find("/proc/self/fd"), std::string::npos) << r.err; // "Scan of stdin"

    auto ok = inst.scan("--json -", clean);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    // Standard input counts as one scanned file.
    EXPECT_NE(ok.out.find("\"files_scanned\":1,\"infections\":0,"), std::string::npos) << ok.out;

    auto version = inst.scan("--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("vodazedad-scan ", 0), 0u) << version.out;
    // The version output also names the engine, the definitions' version and the number of
    // signatures.
    EXPECT_NE(version.out.find("\nEngine: "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\nDefinitions: 1.0.0.1 of 20"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find(" 3 signatures\n"), std::string::npos) << version.out;
}

namespace {

// Whether the process catches the signal (its handler is installed).
bool catches(pid_t pid, int signal)
{
    // `SigCgt` is the hexadecimal mask of caught signals, with bit n-1 for signal n: SIGINT (2) is
    // bit 1 and SIGTERM (15) is bit 14. A process that is gone, or has no such line, answers
    // false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// The installed scanner started with pipes for its three standard streams.
struct Started {
    // The descriptors are the test's ends of the pipes; -1 everywhere means the start failed.
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

    // Reads a stream to its end.
    static std::string readAll(int fd)
    {
        std::string text;
        char buf[4096];
        // Reads until the writer has closed its end, or on a read error.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    // Reads standard error until `text` appeared; false at its end.
    bool waitOnStderr(const std::string& text, std::string& seen) const
    {
        char c;
        while (seen.find(text) == std::string::npos) {
            // One byte at a time, so nothing after `text` is taken from the pipe and `finish`
            // still reads the rest; `seen` keeps everything read so far.
            if (::read(err, &c, 1) != 1)
                return false;
            seen += c;
        }
        return true;
    }
    // Closes the pipes and answers the exit status (-1 when it did not exit).
    int finish(std::string& out, std::string& errText)
    {
        ::close(in);
        out = readAll(this->out);
        errText += readAll(err);
        ::close(this->out);
        ::close(err);
        int status = 0;
        // A scanner killed by a signal, or one already reaped elsewhere, answers -1.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

Started start(const Installation& inst, const std::vector<std::string>& arguments)
{
    // Each pair is [read end, write end]; the child keeps the read end of `in` and the write ends
    // of `out` and `err`.
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    std::string program = inst.app() + "vodazedad-scan";
    std::string registry = inst.dir.file("registry"), runtime = inst.dir.file("run");
    // execv needs a mutable, null-terminated array of `char*`, so it points into copies that live
    // until exec in the child.
    std::vector<char*> argv { program.data() };
    std::vector<std::string> args = arguments;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // In the child: the pipes become descriptors 0, 1 and 2, and the originals are closed so no
    // pipe end stays open by accident.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
            ::close(fd);
        ::setenv("VODAZEDAD_REGISTRY_DIR", registry.c_str(), 1);
        ::setenv("VODAZEDAD_RUNTIME_DIR", runtime.c_str(), 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return { pid, in[1], out[0], err[0] };
}

} // namespace

TEST(Scanner, CtrlCAndSigtermStopAScanWithANonZeroStatus)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    // More listing than a pipe holds: the scan cannot end while the test reads nothing.
    constexpr int Files = 3000;
    // Each listed line carries a name of more than 120 characters, so 3000 lines exceed 360 KB,
    // far beyond the 64 KiB a Linux pipe holds by default.
    for (int i = 0; i < Files; ++i)
        inst.dir.write("many/" + std::string(120, 'n') + std::to_string(i), std::to_string(i));
    for (int signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signal);
        // While the files are being listed.
        Started scan = start(inst, { inst.dir.file("many") });
        ASSERT_GT(scan.pid, 0);
        pollfd listed { scan.out, POLLIN, 0 };
        // poll with timeout -1 blocks until the first listing arrives, so the signal lands
        // mid-scan.
        ASSERT_EQ(::poll(&listed, 1, -1), 1); // the first line: the scan runs
        ::kill(scan.pid, signal);
        std::string err;
        // The scanner acknowledges the signal on standard error before it stops.
        EXPECT_TRUE(scan.waitOnStderr("stopping the scan\n", err)) << err;
        std::string out;
        EXPECT_EQ(scan.finish(out, err), 2) << err;
        EXPECT_NE(out.find("Scanning aborted by user\n"), std::string::npos) << err;
        // The summary must not count every file: the scan stopped early.
        EXPECT_EQ(out.find("Files scanned: " + std::to_string(Files) + "\n"), std::string::npos);

        // While standard input, which stays open, is being read.
        Started input = start(inst, { "-" });
        ASSERT_GT(input.pid, 0);
        // Sent once the program handles it, which it does before it reads its input.
        while (!catches(input.pid, signal) && ::waitpid(input.pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(input.pid, signal);
        // Its output ends when the program does, while its input is still open.
        std::string inputOut = Started::readAll(input.out);
        std::string rest, inputErr;
        int status = input.finish(rest, inputErr);
        EXPECT_EQ(status, 2) << inputErr;
        EXPECT_NE(inputOut.find("Scanning aborted by user"), std::string::npos) << inputOut << inputErr;
    }
}

TEST(Scanner, APlainUserWithoutAConfigFolderGetsTheDefaultsWithArchives)
{
    Installation inst;
    ASSERT_TRUE(inst.ok);
    // The archive holds a program the scanner detects as Vz-Test.Program, so archives must be
    // opened by default.
    std::string zip = inst.dir.file("data/clam.zip");
    ASSERT_EQ(run("mkdir -p " + shellQuoted(inst.dir.file("data")) + " " + shellQuoted(inst.dir.file("home")) + " && cp "
                  + shellQuoted(test::binaryDir() + "/sample/archive/clam.zip") + " " + shellQuoted(zip))
                  .first,
        0);
    if (test::runningAsRoot()) {
        // The unprivileged user must own the data and home folders to read the archive and create
        // its own config folder.
        ASSERT_EQ(run("chown -R 65534:65534 " + shellQuoted(inst.dir.path())).first, 0);
    }
    // The user hive in a folder whose parent (the new ~/.config) does not exist yet.
    std::string hives = inst.dir.file("home/.config/vodazedad");
    std::string command = "HOME=" + shellQuoted(inst.dir.file("home")) + " VODAZEDAD_REGISTRY_DIR=" + shellQuoted(hives) + " VODAZEDAD_RUNTIME_DIR="
        + shellQuoted(inst.dir.file("run")) + " " + shellQuoted(inst.app() + "vodazedad-scan") + " --action none " + shellQuoted(zip);
    std::string output;
    // The lambda's answer is the result passed back from the unprivileged run, and its output goes
    // to this test's standard output.
    bool asExpected = test::runAsUnprivileged([&] {
        auto [status, out] = run(command);
        std::printf("%s", out.c_str()); // shown when the test fails
        std::fflush(stdout);
        // Any message containing "could not be" counts as a failure, since none should appear for
        // this user.
        return status == 1 && out.find(zip + ": Vz-Test.Program FOUND\n") != std::string::npos
            && out.find("could not be") == std::string::npos;
    });
    EXPECT_TRUE(asExpected);
    // The user hive is created, along with the missing `~/.config`.
    EXPECT_TRUE(files::exists(hives + "/user.db"));
    struct stat st {};
    ASSERT_EQ(::stat(inst.dir.file("home/.config").c_str(), &st), 0);
    // The newly made `.config` folder grants nothing to group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

} // namespace vz::scan

namespace vz::scan {

// A user outside the installation's administrators scans all the same: told once,
// before the scan, that it is not recorded, and a clean scan ends 0.
TEST(Scanner, AUserWhoMayNotWriteTheRecordsScansUnrecordedAndIsToldSo)
{
    // Switching to another user needs root.
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to scan as another user";
    Installation inst;
    ASSERT_TRUE(inst.ok);
    const std::string clean = inst.dir.write("data/clean.txt", "nothing here");
    // Reports becomes readable but not writable by others, and the data and home folders belong to
    // the unprivileged user, who can therefore read them but not write records.
    ASSERT_EQ(run("chmod 0755 " + shellQuoted(inst.app() + "Reports") + " && chown -R 65534:65534 " + shellQuoted(inst.dir.file("data"))
                  + " && mkdir -p " + shellQuoted(inst.dir.file("home")) + " && chown 65534:65534 " + shellQuoted(inst.dir.file("home")))
                  .first,
        0);
    for (const char* folder : { "", "app" })
        ::chmod(inst.dir.file(folder).c_str(), 0755);
    const std::string command = "HOME=" + shellQuoted(inst.dir.file("home")) + " VODAZEDAD_REGISTRY_DIR=" + shellQuoted(inst.dir.file("home/hives"))
        + " VODAZEDAD_RUNTIME_DIR=" + shellQuoted(inst.dir.file("run")) + " " + shellQuoted(inst.app() + "vodazedad-scan") + " "
        + shellQuoted(clean) + " 2>&1";
    const bool asExpected = test::runAsUnprivileged([&] {
        auto [status, out] = run(command);
        std::printf("%s", out.c_str()); // shown when the test fails
        std::fflush(stdout);
        // A clean scan ends 0 with the "not recorded" notice present and no record-failure
        // message.
        return status == 0 && out.find(clean + ": OK\n") != std::string::npos && out.find("this scan is not recorded") != std::string::npos
            && out.find("a record could not be written") == std::string::npos;
    });
    EXPECT_TRUE(asExpected);
    // No scan index was written to Reports.
    EXPECT_FALSE(files::exists(inst.app() + "Reports/index.dat"));
}

} // namespace vz::scan

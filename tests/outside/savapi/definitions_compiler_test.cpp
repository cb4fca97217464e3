/*
 * Tests the definitions compiler as a separate program, run through std::system inside a fresh
 * TempDir, with its exit code, stderr and stdout captured through files in that folder. A
 * successful output is checked in one of two ways: it is parsed with savapi::parseDefinitions, or
 * it is copied into a copied engine installation (EngineWith) and sample content is scanned
 * against it. makeContainer builds containers from a 512-byte blank-padded header and a tar body,
 * so the tests can give the compiler unsigned .cvd, .cld and .cud files. Refusals are checked by
 * exit code, by a fragment of the message, and by the absence of any output file.
 */
#include "outside/savapi/definitions_format.h"
#include "outside/savapi/detection_names.h"
#include "tests/outside/savapi/engine_samples.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace vz::test {
namespace {

namespace fs = std::filesystem;

// Runs the definitions compiler on a manifest; answers its exit code and its
// complaint on stderr.
int compile(const TempDir& dir, const std::string& manifest, std::string& complaint)
{
    // Each path is wrapped in single quotes so the shell takes it as one word. Stderr goes to a
    // file in the same folder so it can be read back once the process has ended.
    const std::string command = std::string(VZ_VDF_COMPILER) + " '" + manifest + "' '" + dir.file("out.vdf") + "' 2>'" + dir.file("stderr") + "'";
    const int status = std::system(command.c_str());
    complaint = readAll(dir.file("stderr"));
    // std::system answers a wait status rather than the exit code. A run ended by a signal becomes
    // -1, which never equals the expected 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DefinitionsCompiler, ReadsOnlyRegularSignatureSources)
{
    // One kind of thing lying at test.ndb. place creates it, or creates nothing in the missing
    // case. complaint is a fragment that stderr must contain.
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> place; // puts the database "test.ndb" in place
        int exitCode;
        const char* complaint;
    };
    const Case cases[] = {
        { "a regular database", [](const TempDir& d) { d.write("test.ndb", "Vz-Test.Compiled:0:0:41424344454647\n"); }, 0, "" },
        // Each of these once hung the compiler or read without end.
        { "a pipe", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("test.ndb").c_str(), 0600), 0); }, 1, "Invalid argument" },
        { "a link to an endless device", [](const TempDir& d) { fs::create_symlink("/dev/zero", d.file("test.ndb")); }, 1, "Invalid argument" },
        { "missing", [](const TempDir&) {}, 1, "No such file or directory" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The manifest's [test.ndb] section names the file that each case's place puts beside it.
        const std::string manifest = dir.write("definitions.ini", "date = 2026-12-11\nversion = 1.0.0.1\n[test.ndb]\nrepairable = no\n");
        c.place(dir);
        std::string complaint;
        EXPECT_EQ(compile(dir, manifest, complaint), c.exitCode) << c.what << ": " << complaint;
        // find answers npos when the expected fragment is absent from stderr.
        EXPECT_NE(complaint.find(c.complaint), std::string::npos) << c.what << ": " << complaint;
        if (c.exitCode == 0) {
            // Only a successful run leaves out.vdf to parse. Its one database line must come out
            // as exactly one signature.
            const savapi::ParseResult parsed = savapi::parseDefinitions(readAll(dir.file("out.vdf")));
            EXPECT_EQ(parsed.status, savapi::ParseStatus::Ok) << parsed.problem;
            EXPECT_EQ(parsed.definitions.signatures(), 1u);
        }
    }
}

// Runs the definitions compiler with arguments (each quoted); answers its exit code,
// its stderr in complaint and its stdout in said.
int run(const TempDir& dir, const std::vector<std::string>& arguments, std::string& complaint, std::string* said = nullptr)
{
    // The output file is now passed as an argument, so this command redirects stdout as well as
    // stderr.
    std::string command = VZ_VDF_COMPILER;
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    command += " >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") + "'";
    const int status = std::system(command.c_str());
    complaint = readAll(dir.file("stderr"));
    // Stdout is always captured to a file; it is read back only when the caller asks for it.
    if (said)
        *said = readAll(dir.file("stdout"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A database container as the signature updater fetches one: a 512-byte header
// "ClamAV-VDB:..." padded with blanks, then a gzip-compressed tar of the databases
// (a plain tar for a .cld). Its digital signature field holds no valid signature.
std::string makeContainer(const TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
{
    // The files are written into a "<name>.content" folder, and tar runs there with -C so the
    // archive members carry bare file names.
    const std::string inside = dir.mkdir(name + ".content");
    std::string list;
    for (const auto& [file, content] : files) {
        dir.write(name + ".content/" + file, content);
        list += " '" + file + "'";
    }
    // A .cld body is a plain tar and every other container is gzipped, so the flags come out as
    // "-cf" or "-czf".
    const bool plainTar = name.ends_with(".cld");
    const std::string body = dir.file(name + ".body");
    const std::string command = "tar -C '" + inside + "' -c" + (plainTar ? "" : "z") + "f '" + body + "'" + list;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The header's fourth field is the number of files, for example 2 for own.info and own.ndb.
    std::string header = "ClamAV-VDB:11 Dec 2026 10-00 +0000:7:" + std::to_string(files.size()) + ":90:00000000000000000000000000000000:unsigned:vz:1797000000";
    // resize pads the header with blanks to exactly 512 bytes, so the tar body starts at offset
    // 512.
    header.resize(512, ' ');
    // Answers the container's path, since dir.write answers the path it wrote; callers pass it on
    // as a compiler argument.
    return dir.write(name, header + readAll(body));
}

// The engine of the installation folder with other definitions.
struct EngineWith {
    // folder is declared before engine, so engine is destroyed first, while the installation files
    // still exist.
    TempDir folder;
    std::unique_ptr<vz::engine::ScanEngine> engine;

    explicit EngineWith(const std::string& definitions)
    {
        // The copied installation's definitions are replaced before startEngine, so the engine
        // loads the compiled file and not the shipped one.
        const auto paths = engine::copyEngine(folder);
        EXPECT_EQ(std::system(("cp '" + definitions + "' '" + paths.definitions + "'").c_str()), 0);
        engine = engine::startEngine(paths);
    }

    // Each call overwrites the same "sample" file and scans it. It answers the record's virus
    // name, or an empty string when nothing is found.
    std::string found(const std::string& content) const
    {
        const std::string path = folder.write("sample", content);
        const auto record = engine::test(*engine, path, vz::engine::Option::Service);
        return record.hasVirusName ? std::string(record.virusName) : std::string();
    }
};

// Signatures of a user's own: a hash signature with a name longer than a test record
// holds, and a body signature in a self-made container.
constexpr const char* HashSampleHex = "567a206f776e20686173682073616d706c650a";
// The size field 19 is the byte length of HashSampleHex's content: 38 hex digits make 19 bytes.
constexpr const char* HashSignature = "866164f3678abbaa188577bceb9cbfa0:19:Vz-Own.Hash.With.A.Rather.Long.Detection.Name-1234567-0\n";
// The full name from HashSignature. The engine shows it in its shortened record form, which
// savapi::recordName gives.
constexpr const char* LongHashName = "Vz-Own.Hash.With.A.Rather.Long.Detection.Name-1234567-0";
constexpr const char* BodySampleHex = "767a2073656c662d6d61646520636f6e7461696e65722073616d706c65";
// Target 0 with offset "*" lets the pattern match anywhere, so content that is exactly
// BodySampleHex's bytes is detected.
const std::string BodySignature = std::string("Vz-Own.Container.Body:0:*:") + BodySampleHex + "\n";

TEST(DefinitionsCompiler, TakesAUsersDatabasesInOneCommandAndKeepsTheTestSignatures)
{
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const TempDir&)> arguments; // sources and options
        bool hash;                                                          // the hash signature is in
        bool body;                                                          // the container's body signature is in
    };
    // Every container case packs the same own.info and own.ndb, so the body signature is in
    // exactly when a container is taken.
    auto container = [](const TempDir& d, const std::string& name) {
        return makeContainer(d, name, { { "own.info", "Own:7:1\n" }, { "own.ndb", BodySignature } });
    };
    const Case cases[] = {
        { "an own hash database", [](const TempDir& d) { return std::vector<std::string> { d.write("own.hdb", HashSignature) }; }, true, false },
        { "an unsigned .cvd, allowed", [&](const TempDir& d) { return std::vector<std::string> { "--allow-unsigned", container(d, "own.cvd") }; }, false, true },
        { "an unsigned .cld, allowed", [&](const TempDir& d) { return std::vector<std::string> { "--allow-unsigned", container(d, "own.cld") }; }, false, true },
        { "an unsigned .cud, allowed", [&](const TempDir& d) { return std::vector<std::string> { "--allow-unsigned", container(d, "own.cud") }; }, false, true },
        { "a folder of the updater's kind", [&](const TempDir& d) {
             // freshclam.dat is not a database; the compiler must skip it inside a folder instead
             // of failing.
             d.mkdir("db");
             d.write("db/own.hdb", HashSignature);
             d.write("db/freshclam.dat", "not a database");
             // An older .cvd beside a newer .cld of the same database: the .cld is taken.
             makeContainer(d, "db/own.cvd", { { "own.ndb", "Vz-Own.Outdated:0:*:0102030405060708\n" } });
             container(d, "db/own.cld");
             return std::vector<std::string> { "--allow-unsigned", "--from", d.file("db") };
         },
            true, true },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto arguments = c.arguments(dir);
        // The output option goes first in each case's arguments.
        arguments.insert(arguments.begin(), { "--output", dir.file("ANTIVIR.VDF") });
        std::string complaint;
        ASSERT_EQ(run(dir, arguments, complaint), 0) << c.what << ": " << complaint;
        EngineWith with(dir.file("ANTIVIR.VDF"));
        ASSERT_TRUE(with.engine) << c.what;
        // The compiler's own test signatures must survive whatever sources are given.
        EXPECT_EQ(with.found(engine::standardTestFile()), "Vz-Test.StandardFile") << c.what;
        EXPECT_EQ(with.found(engine::cleanHost() + engine::appendedBlock()), "Vz-Test.AppendedBlock") << c.what;
        EXPECT_EQ(with.found(engine::fromHex(HashSampleHex)), c.hash ? savapi::recordName(LongHashName) : "") << c.what;
        EXPECT_EQ(with.found(engine::fromHex(BodySampleHex)), c.body ? "Vz-Own.Container.Body" : "") << c.what;
        // No case may find this pattern: it exists only in the outdated .cvd, which the .cld
        // replaces.
        EXPECT_EQ(with.found(engine::fromHex("0102030405060708")), "") << c.what;
    }
}

// The engine hands hash databases to libclamav with their lines grouped by file size:
// every signature of databases in no order of size is found under its own name.
TEST(DefinitionsCompiler, FindsEveryHashSignatureOfDatabasesInNoOrderOfSize)
{
    // line is the database line as written; content is the scanned text that it must match.
    struct Sample {
        const char* content;
        const char* line;
        const char* name;
    };
    const Sample samples[] = {
        { "vz ordered hash sample one", "686a6cb8bf8d0163b8b227b22b93ce1e:26:Vz-Own.Ordered.One", "Vz-Own.Ordered.One" },
        { "vz ordered hash sample number two, longer", "1ea85943e973ea7038ab958ecc9a5c4f:41:Vz-Own.Ordered.Two", "Vz-Own.Ordered.Two" },
        { "vz sizeless hash sample", "cbc334b629827666142612d7531d490e:*:Vz-Own.Ordered.Sizeless:73", "Vz-Own.Ordered.Sizeless" },
        { "vz ordered sha-256 sample", "539721889e30e069ff65a48de4f42ef080eba2f8937f39a0625ab8df5b37dc00:25:Vz-Own.Ordered.Sha256", "Vz-Own.Ordered.Sha256" },
    };
    TempDir dir;
    dir.mkdir("db");
    // Filler signatures of random sizes around the samples' lines; the same sizes as
    // the samples' are among them.
    std::string hdb, hsb;
    // A fixed seed makes the filler the same on every run. Unsigned arithmetic wraps modulo 2^32
    // instead of overflowing.
    unsigned state = 20261213;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    char hex[65];
    for (int n = 0; n < 3000; ++n) {
        // Four 32-bit values give 32 hex digits, the length of an MD5 hash. hex has room for the
        // 64 digits of a SHA-256 hash plus the terminator.
        std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", next(), next(), next(), next());
        // Every tenth filler gets a small size of 26 + n % 16: n = 0 gives 26 and n = 10 gives 36.
        // All other fillers get a size from 1 to 100000.
        const unsigned size = n % 10 == 0 ? 26 + n % 16 : next() % 100000 + 1;
        hdb += std::string(hex) + ":" + std::to_string(size) + ":Vz-Own.Filler.Md5-" + std::to_string(n) + "\n";
        // Every third filler also gets a SHA-256 line of the same size in the .hsb.
        if (n % 3 == 0) {
            std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x%08x%08x%08x", next(), next(), next(), next(), next(), next(), next(), next());
            hsb += std::string(hex) + ":" + std::to_string(size) + ":Vz-Own.Filler.Sha256-" + std::to_string(n) + "\n";
        }
        // The samples go in the middle of the filler, after fillers 1000 and 2000, among unsorted
        // sizes rather than at either end.
        if (n == 1000)
            hdb += std::string(samples[1].line) + "\n" + samples[2].line + "\n";
        if (n == 2000) {
            hdb += std::string(samples[0].line) + "\n";
            hsb += std::string(samples[3].line) + "\n";
        }
    }
    dir.write("db/own.hdb", hdb);
    dir.write("db/own.hsb", hsb);
    std::string complaint;
    // Plain .hdb and .hsb files need no --allow-unsigned.
    ASSERT_EQ(run(dir, { "--output", dir.file("ANTIVIR.VDF"), "--from", dir.file("db") }, complaint), 0) << complaint;
    EngineWith with(dir.file("ANTIVIR.VDF"));
    ASSERT_TRUE(with.engine);
    for (const auto& sample : samples)
        EXPECT_EQ(with.found(sample.content), sample.name) << sample.content;
    // This text has the same length, 26, as sample one's content but one different character, so
    // only the hash differs and nothing may be found.
    EXPECT_EQ(with.found("vz ordered hash sample 1ne"), "");
    EXPECT_EQ(with.found(engine::standardTestFile()), "Vz-Test.StandardFile");
}

TEST(DefinitionsCompiler, RefusesWhatItCannotTrustAndWritesNothing)
{
    // The tests' compile runs happen inside the arguments lambdas, which build each case's sources
    // and options in the case's own folder.
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const TempDir&)> arguments;
        int exitCode;
        const char* complaint;
    };
    // The non-gzip container must be rejected with its file name in the message, even with
    // --allow-unsigned given.
    const Case cases[] = {
        { "an unsigned .cvd", [](const TempDir& d) { return std::vector<std::string> { makeContainer(d, "own.cvd", { { "own.ndb", BodySignature } }) }; }, 1, "digital signature" },
        { "an unsigned .cld in a folder", [](const TempDir& d) { d.mkdir("db"); makeContainer(d, "db/own.cld", { { "own.ndb", BodySignature } }); return std::vector<std::string> { d.file("db") }; }, 1, "--allow-unsigned" },
        { "a .cud, unsigned by design", [](const TempDir& d) { return std::vector<std::string> { makeContainer(d, "own.cud", { { "own.ndb", BodySignature } }) }; }, 1, "an unsigned database (.cud)" },
        { "a plain bytecode file", [](const TempDir& d) { return std::vector<std::string> { "--allow-unsigned", d.write("own.cbc", "ClamBC") }; }, 1, "bytecode signatures are taken only from a database whose digital signature verifies" },
        { "a container that is no gzip", [](const TempDir& d) { std::string header = "ClamAV-VDB:11 Dec 2026 10-00 +0000:7:1:90:00000000000000000000000000000000:unsigned:vz:1797000000"; header.resize(512, ' '); return std::vector<std::string> { "--allow-unsigned", d.write("own.cvd", header + "not compressed") }; }, 1, "own.cvd" },
        { "a file of no database type", [](const TempDir& d) { return std::vector<std::string> { d.write("notes.txt", "x") }; }, 1, "not a database type" },
        { "a malformed body signature", [](const TempDir& d) { return std::vector<std::string> { d.write("own.ndb", "Broken:0:*:4g\n") }; }, 1, "own.ndb" },
        // Two long names whose shortened forms meet (the same start, end and hash).
        { "two names that would show alike", [](const TempDir& d) { return std::vector<std::string> { d.write("own.hdb", "866164f3678abbaa188577bceb9cbfa0:19:Vz-Own.Collision.23838.Family-1234567-0\n0123456789abcdef0123456789abcdef:19:Vz-Own.Collision.100004.Family-1234567-0\n") }; }, 1, "would both show as" },
        { "no output", [](const TempDir& d) { return std::vector<std::string> { "--no-output-given" , d.write("own.hdb", HashSignature) }; }, 2, "unknown option" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto arguments = c.arguments(dir);
        // Exit code 2 marks the usage case. There -o is left out and an unknown option is given
        // instead.
        if (c.exitCode != 2)
            arguments.insert(arguments.begin(), { "-o", dir.file("ANTIVIR.VDF") });
        std::string complaint;
        EXPECT_EQ(run(dir, arguments, complaint), c.exitCode) << c.what << ": " << complaint;
        EXPECT_NE(complaint.find(c.complaint), std::string::npos) << c.what << ": " << complaint;
        // No refusal may leave an output file behind, partial or whole.
        EXPECT_FALSE(fs::exists(dir.file("ANTIVIR.VDF"))) << c.what;
    }
}

TEST(DefinitionsCompiler, LeavesBytecodeOfAnUnverifiedContainerOutAndSaysSo)
{
    TempDir dir;
    // The container holds a body signature and a bytecode file together.
    const std::string cvd = makeContainer(dir, "own.cvd", { { "own.ndb", BodySignature }, { "own.cbc", "ClamBC" } });
    std::string complaint;
    // With --allow-unsigned the compile succeeds, but the bytecode is dropped and stderr says so.
    ASSERT_EQ(run(dir, { "-o", dir.file("ANTIVIR.VDF"), "--allow-unsigned", cvd }, complaint), 0) << complaint;
    EXPECT_NE(complaint.find("own.cbc left out, bytecode from an unverified database"), std::string::npos) << complaint;
    const auto parsed = savapi::parseDefinitions(readAll(dir.file("ANTIVIR.VDF")));
    ASSERT_EQ(parsed.status, savapi::ParseStatus::Ok) << parsed.problem;
    // No section of the output may be a .cbc.
    for (const auto& section : parsed.definitions.sections)
        EXPECT_FALSE(section.name.ends_with(".cbc")) << section.name;
}

// A container inside the definitions is loaded by libclamav, which checks it (a .cvd
// by its digital signature, a .cld by the signed list of its files): definitions
// written by hand cannot smuggle an unsigned one in.
TEST(DefinitionsCompiler, TheEngineChecksAContainerInTheDefinitions)
{
    // The definitions are built and serialized directly, without the compiler, so the container
    // reaches the engine without the compiler's checks.
    for (const char* name : { "own.cvd", "own.cld" }) {
        TempDir dir;
        savapi::Definitions definitions;
        definitions.year = 2026;
        definitions.month = 12;
        definitions.day = 11;
        savapi::DefinitionsSection section;
        section.name = name;
        section.data = readAll(makeContainer(dir, name, { { "own.ndb", BodySignature } }));
        // One signature, for the single line in own.ndb.
        section.signatures = 1;
        definitions.sections.push_back(section);
        const auto paths = engine::copyEngine(dir);
        const std::string written = dir.write("written.vdf", savapi::serializeDefinitions(definitions));
        ASSERT_EQ(std::system(("cp '" + written + "' '" + paths.definitions + "'").c_str()), 0);
        // The engine must refuse to start. The failure message names the expected code 5 as
        // corrupt definitions.
        EXPECT_EQ(engine::startCode(paths), 5) << name << ": definitions corrupt";
    }
}

TEST(DefinitionsCompiler, TellsHowToCallIt)
{
    TempDir dir;
    std::string complaint;
    std::string said;
    // --help prints to stdout, exits 0, and must contain each listed fragment.
    ASSERT_EQ(run(dir, { "--help" }, complaint, &said), 0);
    for (const char* part : { "Usage:", "--from", "--allow-unsigned", "--output", "Examples:", "Exit status:", "Files:" })
        EXPECT_NE(said.find(part), std::string::npos) << part;
    // With no arguments the compiler exits 2, and stderr must mention the missing --output.
    EXPECT_EQ(run(dir, {}, complaint), 2);
    EXPECT_NE(complaint.find("--output"), std::string::npos) << complaint;
}

} // namespace
} // namespace vz::test

// vodazedad-vdf, the definitions compiler: builds the engine's definitions file
// ANTIVIR.VDF from libclamav databases (the distributed containers and plain database
// files), always with the built-in test signatures, or from a manifest of signature
// sources (what the build does). Every section is loaded into libclamav here, so a
// malformed line fails here and not in the engine.
#include "common/program_arguments.h"
#include "outside/savapi/clamav_engine.h"
#include "outside/savapi/builtin_signatures.h"
#include "outside/savapi/database_import.h"
#include "outside/savapi/definitions_format.h"
#include "outside/savapi/detection_names.h"
#include "outside/savapi/regular_file.h"
#include "outside/savapi/update_folder.h"

#include <algorithm>
#include <clamav.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vz::savapi;

// The one error type this program throws for what it reports; main prints its text after the
// program name and exits with status 1.
struct Failure {
    std::string text;
};

// Strips spaces, tabs and carriage returns at both ends, so manifest lines ending in CR LF compare
// like plain ones; a blank line gives an empty string, e.g. "  [a.ndb]\r" becomes "[a.ndb]".
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    // The last non-blank character exists once a first one was found, so the length last - b + 1
    // never underflows.
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Turns readDatabaseFile's false answer into a Failure carrying its problem text, so callers such
// as the manifest reader need no check of their own.
std::string readFile(const fs::path& path)
{
    std::string bytes;
    std::string problem;
    if (!readDatabaseFile(path.string(), bytes, problem))
        throw Failure { problem };
    return bytes;
}

// Decodes pairs of hexadecimal digits into raw bytes, e.g. "4142" into "AB"; an empty or
// odd-length text is refused before any decoding, and where (manifest:line) prefixes every
// complaint.
std::string fromHex(const std::string& hex, const std::string& where)
{
    if (hex.empty() || hex.size() % 2)
        throw Failure { where + ": hexadecimal bytes expected" };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        // strtol stops at the first character that is not a hexadecimal digit, so an end pointer
        // short of the pair's end, as for "4g", marks a bad pair.
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            throw Failure { where + ": hexadecimal bytes expected" };
        // A two-digit pair is at most 255, so the value fits one byte.
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// Reads a manifest; read gives the bytes of a file beside it by name.
Definitions readManifest(const std::string& manifest, const std::function<std::string(const std::string&)>& read)
{
    Definitions definitions;
    std::istringstream lines(read(manifest));
    std::string line;
    // Points at the section opened last; null until the first [name] line, so date and version are
    // taken only before any section and section settings only after one. It is taken anew after
    // each emplace_back, since growing the vector may move earlier sections.
    DefinitionsSection* section = nullptr;
    // Counts blank and comment lines too, so where names the line as it stands in the file.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        line = trim(line);
        const std::string where = manifest + ":" + std::to_string(number);
        if (line.empty() || line[0] == '#')
            continue;
        // A bracketed line opens a section; its name must be an accepted database name, and the
        // bytes of the file of that name are read through read at once.
        if (line.front() == '[' && line.back() == ']') {
            definitions.sections.emplace_back();
            section = &definitions.sections.back();
            section->name = trim(line.substr(1, line.size() - 2));
            if (!isAcceptedDatabaseName(section->name))
                throw Failure { where + ": not a database name: " + section->name };
            section->data = read(section->name);
            continue;
        }
        // Any other line must be name = value, split at the first '=', both sides trimmed.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw Failure { where + ": name = value expected" };
        const std::string name = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (!section && name == "date") {
            unsigned y = 0, m = 0, d = 0;
            // Only the three numbers are checked: month 1 to 12, day 1 to 31 whatever the month;
            // the year is left to the check after the loop.
            if (std::sscanf(value.c_str(), "%4u-%2u-%2u", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
                throw Failure { where + ": date YYYY-MM-DD expected" };
            definitions.year = static_cast<std::uint16_t>(y);
            definitions.month = static_cast<std::uint8_t>(m);
            definitions.day = static_cast<std::uint8_t>(d);
        } else if (!section && name == "version") {
            unsigned v[4] {};
            if (std::sscanf(value.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4 || v[0] > 255 || v[1] > 255 || v[2] > 9 || v[3] > 9)
                throw Failure { where + ": version major.minor.buildhigh.buildlow expected" };
            for (int i = 0; i < 4; ++i)
                definitions.version[i] = static_cast<std::uint8_t>(v[i]);
        } else if (section && name == "repairable") {
            if (value != "yes" && value != "no")
                throw Failure { where + ": yes or no expected" };
            section->repairable = value == "yes";
        } else if (section && name == "repair") {
            // strip-appended-block is the only repair method the manifest knows.
            if (value != "strip-appended-block")
                throw Failure { where + ": unknown repair method " + value };
            section->repairMethod = RepairMethod::StripAppendedBlock;
        } else if (section && name == "begin") {
            section->beginMarker = fromHex(value, where);
        } else if (section && name == "end") {
            section->endMarker = fromHex(value, where);
        } else {
            throw Failure { where + ": unknown setting " + name };
        }
    }
    // A year of 0, whether no date line was given or it was written as zero, counts as no date.
    if (definitions.year == 0)
        throw Failure { manifest + ": no date" };
    // A section is repairable exactly when it names a repair method, and then it needs both
    // markers: repairable = yes without repair, or repair without repairable = yes, is refused.
    for (const auto& s : definitions.sections) {
        const bool rule = s.repairMethod != RepairMethod::None;
        if (s.repairable != rule || (rule && (s.beginMarker.empty() || s.endMarker.empty())))
            throw Failure { s.name + ": a repairable section needs its repair method and both markers" };
    }
    return definitions;
}

// Loads each section into libclamav and records how many signatures it holds. The
// sections of a manifest must name each signature once and have libclamav take every
// line; a user's databases are taken as libclamav takes them. In both, two detection
// names that would show as one record name are refused.
void countSignatures(Definitions& definitions, const fs::path& folder, std::size_t strictSections)
{
    // Every detection name of the strict sections, to catch one name declared twice, also across
    // sections.
    std::set<std::string> names;
    // Keeps the first full name behind each record name across all sections, strict or not.
    std::unordered_map<std::string, std::string> shown; // record name -> detection name
    for (std::size_t n = 0; n < definitions.sections.size(); ++n) {
        auto& section = definitions.sections[n];
        // The first strictSections sections are the manifest's or the built-in ones; sections
        // imported from the user's databases follow them.
        const bool strict = n < strictSections;
        // Each section gets a fresh engine, freed right after loading, so its count is its own and
        // no compiled engine is kept; the signature count and any problem text are all that is
        // wanted here.
        cl_engine* engine = cl_engine_new();
        if (!engine)
            throw Failure { "libclamav: out of memory" };
        const SectionLoad load = loadSection(engine, folder.string(), section);
        cl_engine_free(engine);
        if (!load.problem.empty())
            throw Failure { load.problem };
        const auto declared = signatureNames(section.name, section.data);
        // Applies only to section types that declare detection names: a .ndb with three named
        // lines of which libclamav took two fails as "took 2 of 3", and so does one libclamav took
        // none of.
        if (strict && declaresDetectionNames(section.name) && (load.signatures == 0 || load.signatures != declared.size()))
            throw Failure { section.name + ": libclamav took " + std::to_string(load.signatures) + " of " + std::to_string(declared.size()) + " signatures" };
        for (const auto& name : declared) {
            if (strict && !names.insert(name).second)
                throw Failure { section.name + ": name used twice: " + name };
            // emplace keeps an existing entry, so a name seen again maps to itself and passes;
            // only two different names shortening to one record name fail.
            const auto [it, added] = shown.emplace(recordName(name), name);
            if (!added && it->second != name)
                throw Failure { section.name + ": the names " + it->second + " and " + name + " would both show as " + it->first };
        }
        // The count stored is libclamav's, not the number of names declared.
        section.signatures = load.signatures;
    }
}

// Writes the file beside its final place and renames it over it, so that a reader sees
// the old or the new file whole. The new file is made afresh (never through a link).
void writeReplacing(const fs::path& path, const std::string& bytes)
{
    // A bare file name gets the current folder, so the temporary file always lies beside the
    // target and rename replaces it in one step.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Built by appending: "." + name trips GCC 12's false restrict warning at -O3.
    std::string name(".");
    // For ANTIVIR.VDF the temporary is .ANTIVIR.VDF.XXXXXX; mkstemp replaces the six X's in place,
    // hence the writable buffer, and opens a file it has just created.
    name.append(path.filename().string()).append(".XXXXXX");
    std::string temporary = (folder / name).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw Failure { "cannot write in " + folder.string() + ": " + std::strerror(errno) };
    std::size_t done = 0;
    // mkstemp makes the file readable by its owner only; 0644 gives the renamed file the usual
    // permissions.
    bool written = ::fchmod(fd, 0644) == 0;
    while (written && done < bytes.size()) {
        // Loops over short writes and retries a write that a signal interrupted; a write answering
        // 0 or any other error stops it.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    // The bytes reach the disk before rename makes the name point at them.
    written = written && ::fsync(fd) == 0;
    // Saves the cause before close can overwrite errno, so the message names the first step that
    // failed.
    const int error = errno;
    // close runs even after a failed write, so the descriptor is never left open.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // When the writing succeeded it was rename that failed, so errno is its cause; in either
        // case the temporary file is removed.
        const int cause = written ? errno : error;
        ::unlink(temporary.c_str());
        throw Failure { "cannot write " + path.string() + ": " + std::strerror(cause) };
    }
}

// Looks a built-in signature file up by exact name; serving as the read function for the built-in
// manifest, it gives that manifest and each of its sections from the same compiled-in table.
std::string builtinFile(const std::string& name)
{
    for (std::size_t i = 0; i < BuiltinSignatureFileCount; ++i) {
        if (BuiltinSignatureFiles[i].name == name)
            return std::string(BuiltinSignatureFiles[i].bytes);
    }
    throw Failure { "built-in signatures: no " + name };
}

const char Usage[] = R"(Usage:
  vodazedad-vdf [OPTIONS] --output FILE [DATABASE|FOLDER]...
  vodazedad-vdf [OPTIONS] --output FILE --from FOLDER
  vodazedad-vdf MANIFEST.ini OUTPUT [--extract FOLDER]
  vodazedad-vdf [OPTIONS] --publish FOLDER --key PRIVATE.pem [DATABASE|FOLDER]...

Builds the scan engine's definitions file (ANTIVIR.VDF of the installation folder)
from libclamav signature databases, in one step.

A DATABASE is a distributed container (.cvd, .cld, .cud) or a plain database file
of a type libclamav loads: .ndb .hdb .hsb .mdb .msb .ldb .cdb .idb .imp (detection
signatures), .fp .sfp .ign .ign2 (allow and ignore lists), .ftm .pdb .gdb .wdb .crb
.pwdb .cfg .cat .yar .yara, and .cbc (bytecode). A FOLDER stands for every database in
it, as a folder of the signature updater holds them; other files there are left out
with a note. Where a .cvd and a .cld of one database lie side by side, the higher
version is taken.

Every container is checked by libclamav before it is unpacked: a .cvd by its digital
signature, a .cld (a .cvd the updater patched) by the signed list of its files' hashes
inside it. One that does not verify, and every .cud (unsigned by design), is refused
unless --allow-unsigned is given. Bytecode signatures are taken only from a container
that verified, and such a container is kept whole, so that the engine has libclamav
check it again at every start; a plain .cbc file is refused, bytecode in an unverified
container left out.

The built-in test signatures (the standard antivirus test file, the test program of
libclamav's test files, the repairable appended test block) are always written too,
unless --manifest names other signature sources.
Detection names longer than 33 bytes are shortened for the test records: the first
16 bytes, "~", 6 hexadecimal digits of the CRC-32 of the whole name, "~", the last 9
bytes. Two names that would shorten alike are refused.

The definitions are dated today (UTC) unless --date is given; their version is the
one of the built-in signatures. The output is written beside its place and renamed
over it, so that a running engine sees the old or the new file whole.

Options:
  -o, --output FILE     the definitions file to write (ANTIVIR.VDF)
  --from PATH           a database or a folder of databases; may be repeated, and
                        the same as naming it after the options
  --allow-unsigned      accept containers that are unsigned or do not verify (one's
                        own); they give no bytecode
  --date YYYY-MM-DD     the date of the definitions
  --manifest FILE       take date, version and sections from a manifest of signature
                        sources (date, version and per section its database beside
                        the manifest and its repair rule) instead of the built-in
                        test signatures; the build compiles its own this way
  --extract FOLDER      also write every section as a plain database file there
  --publish FOLDER      write an update folder for the signature update of the
                        installations: the definitions as FOLDER/ANTIVIR.VDF, then
                        FOLDER/update.ini with their size, SHA-256 and MD5, signed in
                        FOLDER/update.ini.sig; any web server that serves FOLDER is an
                        update location for installations that trust the key
  --key PRIVATE.pem     with --publish: the Ed25519 private key that signs the list
                        (make one with: openssl genpkey -algorithm ed25519 -out
                        PRIVATE.pem; give installations its public key: openssl pkey
                        -in PRIVATE.pem -pubout -out /opt/vodazedad/keys/NAME.pem)
  -h, --help            show this text
  -V, --version         the program's version

Examples:
  vodazedad-vdf --from /var/lib/clamav --output /opt/vodazedad/ANTIVIR.VDF
  vodazedad-vdf -o ANTIVIR.VDF my-hashes.hdb my-bodies.ndb
  vodazedad-vdf --allow-unsigned -o ANTIVIR.VDF own.cvd
  vodazedad-vdf --from /var/lib/clamav --publish /var/www/html/vodazedad --key publisher.pem

Exit status:
  0  the definitions file was written
  1  a database could not be read, verified or loaded; nothing was written
  2  wrong usage

Files:
  ANTIVIR.VDF           the definitions the engine of the installation folder loads
  /var/lib/clamav       where the signature updater keeps its databases
  TMPDIR                containers are unpacked in a private folder under it
)";

// An empty string stands for an option not given.
struct Arguments {
    std::string output;
    std::string manifest;
    std::string extract;
    std::string date;
    std::string publish;
    std::string key;
    std::vector<std::string> databases;
    bool allowUnsigned = false;
    bool help = false;
    bool version = false;
};

// Answers false with a complaint on wrong usage.
bool parseArguments(int argc, char** argv, Arguments& a, std::string& complaint)
{
    enum { Help = 1, Version, Output, From, Manifest, Extract, Date, Publish, Key, AllowUnsigned };
    static constexpr vz::arguments::Option Options[] = {
        { Help, "help", 'h', vz::arguments::Value::None },
        { Version, "version", 'V', vz::arguments::Value::None },
        { Output, "output", 'o', vz::arguments::Value::Required },
        { From, "from", 0, vz::arguments::Value::Required },
        { Manifest, "manifest", 0, vz::arguments::Value::Required },
        { Extract, "extract", 0, vz::arguments::Value::Required },
        { Date, "date", 0, vz::arguments::Value::Required },
        { Publish, "publish", 0, vz::arguments::Value::Required },
        { Key, "key", 0, vz::arguments::Value::Required },
        { AllowUnsigned, "allow-unsigned", 0, vz::arguments::Value::None },
    };
    auto parsed = vz::arguments::parse(vz::arguments::fromMain(argc, argv), Options, "vodazedad-vdf");
    if (!parsed.parsed) {
        complaint = parsed.error;
        return false;
    }
    const vz::arguments::Parsed& p = *parsed.parsed;
    a.help = p.has(Help);
    a.version = p.has(Version);
    // A repeated option keeps its last value; --from alone gathers all of them.
    a.output = p.last(Output).value_or("");
    a.databases = p.all(From);
    a.manifest = p.last(Manifest).value_or("");
    a.extract = p.last(Extract).value_or("");
    a.date = p.last(Date).value_or("");
    a.publish = p.last(Publish).value_or("");
    a.key = p.last(Key).value_or("");
    a.allowUnsigned = p.has(AllowUnsigned);
    std::vector<std::string> positional = p.operands;
    // Help and version answer before any other check, so they work even beside otherwise wrong
    // arguments.
    if (a.help || a.version)
        return true;
    // The build's form: a manifest and the output.
    if (a.output.empty() && a.manifest.empty() && positional.size() == 2 && positional[0].ends_with(".ini")) {
        // vodazedad-vdf defs.ini ANTIVIR.VDF takes defs.ini as manifest and ANTIVIR.VDF as output;
        // this reading applies only with neither --output nor --manifest, exactly two operands and
        // a first one ending in .ini.
        a.manifest = positional[0];
        a.output = positional[1];
        positional.clear();
    }
    // Remaining operands count as databases after those of --from.
    a.databases.insert(a.databases.end(), positional.begin(), positional.end());
    if (!a.key.empty() && a.publish.empty()) {
        complaint = "--key belongs to --publish";
        return false;
    }
    if (!a.publish.empty() && a.key.empty()) {
        complaint = "--publish needs --key: installations take no list without a signature";
        return false;
    }
    if (!a.publish.empty() && !a.output.empty()) {
        complaint = "--publish writes FOLDER/ANTIVIR.VDF; --output names no other file then";
        return false;
    }
    // With --publish the output becomes FOLDER/PublishedDefinitionsName, e.g.
    // /var/www/html/vodazedad/ANTIVIR.VDF.
    if (a.output.empty() && !a.publish.empty())
        a.output = (fs::path(a.publish) / PublishedDefinitionsName).string();
    if (a.output.empty()) {
        complaint = "no output file (--output)";
        return false;
    }
    return true;
}

// An empty date takes today's date in UTC; a given one must parse as three numbers with a year
// from 1980, month 1 to 12 and day 1 to 31.
void setDate(Definitions& definitions, const std::string& date)
{
    unsigned y = 0, m = 0, d = 0;
    if (date.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm utc {};
        ::gmtime_r(&now, &utc);
        // tm_year counts from 1900 and tm_mon from 0 for January, hence the additions.
        y = static_cast<unsigned>(utc.tm_year + 1900);
        m = static_cast<unsigned>(utc.tm_mon + 1);
        d = static_cast<unsigned>(utc.tm_mday);
    } else if (std::sscanf(date.c_str(), "%4u-%2u-%2u", &y, &m, &d) != 3 || y < 1980 || m < 1 || m > 12 || d < 1 || d > 31) {
        throw Failure { "--date: YYYY-MM-DD expected" };
    }
    definitions.year = static_cast<std::uint16_t>(y);
    definitions.month = static_cast<std::uint8_t>(m);
    definitions.day = static_cast<std::uint8_t>(d);
}

// A folder of the process's own that is removed whatever happens.
struct WorkFolder {
    // Empty until mkdtemp has created the folder, so a failed creation removes nothing; removal
    // errors are swallowed, as a destructor that runs while a Failure unwinds must not throw.
    std::string path;
    ~WorkFolder()
    {
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

int run(const Arguments& a)
{
    // The library must be started before any section is loaded into an engine.
    if (!startLibrary())
        throw Failure { "libclamav does not start" };
    WorkFolder work;
    std::string pattern = (fs::temp_directory_path() / "vz-vdf-XXXXXX").string();
    // mkdtemp fills in the X's and creates the folder for this process only.
    if (!::mkdtemp(pattern.data()))
        throw Failure { "cannot make a temporary folder" };
    work.path = pattern;

    Definitions definitions;
    if (!a.manifest.empty()) {
        const fs::path manifest = a.manifest;
        // The manifest is read by its own path and each section name beside it, in the manifest's
        // folder.
        definitions = readManifest(manifest.string(), [&](const std::string& name) {
            return readFile(name == manifest.string() ? manifest : manifest.parent_path() / name);
        });
    } else {
        definitions = readManifest(std::string(BuiltinManifestName), builtinFile);
    }
    // A manifest keeps its own date unless --date is given; the built-in manifest always gets
    // today's date or the one of --date.
    if (!a.date.empty() || a.manifest.empty())
        setDate(definitions, a.date);
    // Counted before imported sections are appended, so the strict checks cover only the
    // manifest's or built-in sections.
    const std::size_t strictSections = definitions.sections.size();

    if (!a.databases.empty()) {
        // Containers are unpacked under the work folder; notes are printed even when the import
        // then fails.
        Import imported = importDatabases(a.databases, ImportOptions { a.allowUnsigned }, work.path + "/");
        for (const auto& note : imported.notes)
            std::cerr << "vodazedad-vdf: " << note << "\n";
        if (!imported.problem.empty())
            throw Failure { imported.problem };
        for (auto& section : imported.sections)
            definitions.sections.push_back(std::move(section));
    }
    // Every section, imported or not, is loaded here before anything is written, so a section
    // libclamav rejects leaves the old output in place.
    countSignatures(definitions, work.path, strictSections);
    // The engine takes a definitions file that claims more than this for a corrupt one.
    constexpr std::size_t MaxDefinitionsFileBytes = std::size_t { 1 } << 30;
    const std::string bytes = serializeDefinitions(definitions);
    // Also checked before writing: an oversized file exits 1 and leaves the existing output as it
    // was.
    if (bytes.size() > MaxDefinitionsFileBytes)
        throw Failure { "the definitions would take " + std::to_string(bytes.size()) + " bytes, more than the engine loads (" + std::to_string(MaxDefinitionsFileBytes) + ")" };
    if (!a.publish.empty())
        fs::create_directories(a.publish);
    writeReplacing(a.output, bytes);
    if (!a.extract.empty()) {
        fs::create_directories(a.extract);
        for (const auto& section : definitions.sections)
            writeReplacing(fs::path(a.extract) / section.name, section.data);
    }
    if (!a.publish.empty()) {
        // The signed list is written after the definitions file, so it describes the file just
        // written.
        writeUpdateList(a.publish, a.key);
        std::cout << "published " << PublishedDefinitionsName << " with a signed " << UpdateListName << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    std::string complaint;
    // Wrong usage exits 2; a complaint gets a pointer to --help unless it already mentions it.
    if (!parseArguments(argc, argv, arguments, complaint)) {
        // The argument parser's complaints name --help already.
        std::cerr << "vodazedad-vdf: " << complaint
                  << (complaint.find("--help") == std::string::npos ? "\n(vodazedad-vdf --help tells how to call it)\n" : "\n");
        return 2;
    }
    // Help wins over version when both are given.
    if (arguments.help) {
        std::cout << Usage;
        return 0;
    }
    if (arguments.version) {
        std::cout << "vodazedad-vdf " << VZ_PROGRAM_VERSION << "\n";
        return 0;
    }
    // A Failure carries its own message; other standard exceptions, such as those of the
    // filesystem calls, are printed by what(); both end with status 1.
    try {
        return run(arguments);
    } catch (const Failure& failure) {
        std::cerr << "vodazedad-vdf: " << failure.text << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vodazedad-vdf: " << e.what() << "\n";
    }
    return 1;
}

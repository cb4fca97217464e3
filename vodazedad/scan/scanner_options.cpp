#include "vodazedad/scan/scanner_options.h"

#include "common/program_arguments.h"

namespace vz::scan {

namespace {

enum Id {
    Help = 1, Version, Memory, System, EntireSystem, HardDrives, Removable, Cds, InfectedOnly, Quiet, NoSummary, Json,
    Exclude, ExcludeDir, Action, Recursive, Remove, StandardOutput, Bell, Log, FileList,
};

constexpr arguments::Option Options[] = {
    { Help, "help", 'h', arguments::Value::None },
    { Version, "version", 'V', arguments::Value::None },
    { Memory, "memory", 0, arguments::Value::None },
    { System, "system", 0, arguments::Value::None },
    { EntireSystem, "entire-system", 0, arguments::Value::None },
    { HardDrives, "hard-drives", 0, arguments::Value::None },
    { Removable, "removable", 0, arguments::Value::None },
    { Cds, "cds", 0, arguments::Value::None },
    { InfectedOnly, "infected", 'i', arguments::Value::None },
    { Quiet, "quiet", 0, arguments::Value::None },
    { NoSummary, "no-summary", 0, arguments::Value::None },
    { Json, "json", 0, arguments::Value::None },
    { Exclude, "exclude", 0, arguments::Value::Required },
    { ExcludeDir, "exclude-dir", 0, arguments::Value::Required },
    { Action, "action", 0, arguments::Value::Required },
    // clamscan's spellings, as its users type them by habit.
    { Recursive, "recursive", 'r', arguments::Value::Optional },
    { Remove, "remove", 0, arguments::Value::Optional },
    { StandardOutput, "stdout", 0, arguments::Value::None }, // the listing is there already
    { Bell, "bell", 0, arguments::Value::None },
    { Log, "log", 'l', arguments::Value::Required },
    { FileList, "file-list", 'f', arguments::Value::Required },
};

// clamscan's yes/no values; nothing when the text is neither.
std::optional<bool> yesNo(const std::optional<std::string>& value)
{
    if (!value || value->empty() || *value == "yes" || *value == "1")
        return true;
    if (*value == "no" || *value == "0")
        return false;
    return std::nullopt;
}

} // namespace

ParsedScannerOptions parseScannerOptions(const std::vector<std::string>& args)
{
    // Help and version are given whatever else is on the line.
    for (const auto& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h" || a == "--version" || a == "-V") {
            ScannerOptions o;
            o.kind = a == "--help" || a == "-h" ? ScannerOptions::Kind::Help : ScannerOptions::Kind::Version;
            return { o, {} };
        }
    }
    auto outcome = arguments::parse(args, Options, "vodazedad-scan");
    if (!outcome.parsed)
        return { std::nullopt, outcome.error };
    const arguments::Parsed& p = *outcome.parsed;
    ScannerOptions o;
    if (p.has(Help) || p.has(Version)) { // bundled: "-ih"
        o.kind = p.has(Help) ? ScannerOptions::Kind::Help : ScannerOptions::Kind::Version;
        return { o, {} };
    }
    int modes = 0;
    for (const auto& given : p.options) {
        auto command = [&](ScanCommand c) {
            o.kind = ScannerOptions::Kind::Command;
            o.command = c;
            ++modes;
        };
        switch (given.id) {
        case Memory:
            o.kind = ScannerOptions::Kind::Memory;
            ++modes;
            break;
        case System: command(ScanCommand::SystemAreas); break;
        case EntireSystem: command(ScanCommand::EntireSystem); break;
        case HardDrives: command(ScanCommand::HardDrives); break;
        case Removable: command(ScanCommand::RemovableMedia); break;
        case Cds: command(ScanCommand::OpticalMedia); break;
        case Exclude:
        case ExcludeDir:
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a pattern" };
            (given.id == ExcludeDir ? o.exclusions.folders : o.exclusions.files).push_back(*given.value);
            break;
        case Recursive:
            // Folders are always scanned with all their sub-folders.
            if (yesNo(given.value) != true)
                return { std::nullopt, "folders are always scanned with all their sub-folders: --recursive=no is not offered" };
            break;
        case Remove: {
            auto remove = yesNo(given.value);
            if (!remove)
                return { std::nullopt, "--remove takes yes or no" };
            if (*remove)
                o.action = 2;
            break;
        }
        case Log:
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a file name" };
            o.logFile = *given.value;
            break;
        case FileList:
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a file name" };
            o.fileLists.push_back(*given.value);
            break;
        case Bell: o.bell = true; break;
        default: break;
        }
    }
    if (auto action = p.last(Action)) {
        if (*action == "clean")
            o.action = 0;
        else if (*action == "quarantine")
            o.action = 1;
        else if (*action == "delete")
            o.action = 2;
        else if (*action == "none")
            o.action = 3;
        else
            return { std::nullopt, "unknown action \"" + *action + "\": use clean, quarantine, delete or none" };
        if (p.has(Remove) && yesNo(p.last(Remove)) == true && o.action != 2)
            return { std::nullopt, "--remove and --action=" + *action + " ask for different things" };
    }
    // --quiet lists less than -i, in whichever order they come.
    if (p.has(Quiet))
        o.listing = Listing::Quiet;
    else if (p.has(InfectedOnly))
        o.listing = Listing::Infected;
    o.summary = !p.has(NoSummary);
    o.json = p.has(Json);
    bool standardInput = false;
    for (std::size_t i = 0; i < p.operands.size(); ++i) {
        const std::string& operand = p.operands[i];
        if (operand == "-" && i < p.afterDashes)
            standardInput = true;
        else
            o.paths.push_back(operand);
    }
    const bool lists = !o.fileLists.empty();
    if (modes > 1)
        return { std::nullopt, "give one of --memory, --system, --entire-system, --hard-drives, --removable, --cds" };
    if (modes == 1 && (!o.paths.empty() || standardInput || lists))
        return { std::nullopt, "targets cannot be given together with a scan command option" };
    if (standardInput) {
        if (!o.paths.empty() || lists)
            return { std::nullopt, "\"-\" (standard input) is scanned on its own, without other targets" };
        o.kind = ScannerOptions::Kind::StandardInput;
    }
    if (modes == 0 && o.paths.empty() && !standardInput && !lists)
        return { std::nullopt, "nothing to scan: name files or folders, or a scan command option (see 'vodazedad-scan --help')" };
    return { o, {} };
}

std::string scannerUsage()
{
    return "Usage: vodazedad-scan [OPTION]... TARGET...\n"
           "       vodazedad-scan [OPTION]... --entire-system|--hard-drives|--removable|--cds|--system\n"
           "       vodazedad-scan [OPTION]... -\n"
           "       vodazedad-scan --memory | --version | --help\n"
           "\n"
           "Scans files and folders on demand with the scan engine of the installation folder\n"
           "(the folder this program lies in, unless the registry names another) and writes the\n"
           "scan report, the scan log (Reports/index.dat), the infection log (Reports/viridx.dat)\n"
           "and, for quarantined files, the quarantine index (Reports/qtidx.dat).\n"
           "Each file is listed on standard output as it is done:\n"
           "  PATH: OK                              nothing found\n"
           "  PATH: NAME FOUND (what was done)      an infection\n"
           "  PATH: REASON ERROR                    the file could not be tested\n"
           "then a summary. Control characters, backslashes and bytes that are not UTF-8 in\n"
           "names are shown escaped (\\n, \\t, \\\\, \\x1b, ...).\n"
           "\n"
           "Targets:\n"
           "  TARGET...          files and folders; folders are scanned with all their sub-folders\n"
           "                     (symbolic links to folders are not followed). A target that is\n"
           "                     missing, or a pipe or device, is listed as an ERROR, counted in\n"
           "                     the summary and in --json, and the others are scanned\n"
           "  -f, --file-list=FILE\n"
           "                     the targets named in FILE, one a line (repeatable)\n"
           "  -                  standard input, alone: copied into a private unnamed temporary\n"
           "                     file and tested, listed as \"stdin\"; nothing is done to it\n"
           "  --entire-system    the root of every local drive (fixed, removable, CD/DVD, RAM)\n"
           "  --hard-drives      every fixed and removable drive\n"
           "  --removable        every removable drive\n"
           "  --cds              every CD/DVD drive\n"
           "  --system           the operating system's folder (/usr)\n"
           "  --memory           the program images of the running processes (up to 250)\n"
           "A walk from a drive's root stays on that drive's file system.\n"
           "\n"
           "Options:\n"
           "  --action ACTION    what to do with an infected file. Without it, the Action setting\n"
           "                     of this user's profile decides, which is quarantine unless changed.\n"
           "                     clean: repair the file; a file that cannot be repaired is left\n"
           "                       in place (\"Virus can't be removed\"); a repairable file whose\n"
           "                       repair fails is deleted\n"
           "                     quarantine: move it into Quarantine/AV<n>.QRT\n"
           "                     delete: delete it\n"
           "                     none: only report it\n"
           "  --exclude=PATTERN  leave out files matching PATTERN (repeatable)\n"
           "  --exclude-dir=PATTERN\n"
           "                     leave out folders matching PATTERN, with all under them (repeatable)\n"
           "                     PATTERN is a shell wildcard (fnmatch without flags: * matches any\n"
           "                     characters, \"/\" too; ?, [a-z], [!a-z], \\ quotes) matched against\n"
           "                     the full path and against the base name: --exclude='*.iso',\n"
           "                     --exclude-dir=.git, --exclude-dir='/home/*/.cache'\n"
           "  -i, --infected     list only infected files (and files that could not be tested)\n"
           "  --quiet            list only files that could not be tested, no summary; other\n"
           "                     errors still go to standard error\n"
           "  --no-summary       no summary after the files\n"
           "  --json             instead of the listing and summary, one JSON object on standard\n"
           "                     output: the counts (files_scanned, infections, removed, errors,\n"
           "                     records_not_written, aborted, scan_time_seconds, report) and\n"
           "                     \"findings\", one object per infected or untested file with path,\n"
           "                     virus, result (quarantined, cleaned, deleted, left, error), action\n"
           "                     (what was done, or the reason) and code (the report record's code).\n"
           "                     A byte of a name that is not UTF-8 is written as \\udcNN.\n"
           "  -l, --log=FILE     append the listing and summary to FILE as well (a symbolic link\n"
           "                     there is refused)\n"
           "  --bell             ring the terminal's bell for each infection\n"
           "\n"
           "Options spelled as in clamscan:\n"
           "  -r, --recursive    accepted and changes nothing: folders are always scanned whole\n"
           "  --remove[=yes|no]  the same as --action=delete\n"
           "  --stdout           accepted and changes nothing: the listing is on standard output\n"
           "\n"
           "  -V, --version      program, engine and definitions versions, signature count\n"
           "  -h, --help         this text\n"
           "\n"
           "Ctrl-C or SIGTERM stops the scan; what was found so far is recorded.\n"
           "On a terminal a progress line is shown on standard error.\n"
           "\n"
           "Exit status: 0 nothing found; 1 infections found; 2 otherwise when something went\n"
           "wrong: a file could not be tested, a target is missing (the others are scanned), a\n"
           "record could not be written, the scan was stopped, or the scan could not run.\n"
           "\n"
           "Environment: VODAZEDAD_REGISTRY_DIR relocates the registry hives (settings and\n"
           "statistics; else the user's are in $XDG_CONFIG_HOME/vodazedad, by default\n"
           "~/.config/vodazedad); VODAZEDAD_RUNTIME_DIR the runtime folder where the guard\n"
           "service is told which folders are being scanned.\n";
}

int scannerExitStatus(const ScanVerdict& v)
{
    if (v.infections > 0)
        return 1;
    return v.warnings > 0 || v.aborted || v.recordsNotWritten > 0 || v.missingTargets > 0 ? 2 : 0;
}

} // namespace vz::scan

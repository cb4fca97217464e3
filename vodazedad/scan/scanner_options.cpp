/*
 * Turns the scanner's command-line words into a ScannerOptions value or an error text, gives the
 * help text, and maps a scan's counts to an exit status. A table of option ids, spellings and
 * value kinds is handed to arguments::parse. parseScannerOptions then walks the parsed options in
 * the order given and fills the fields. After the walk it applies the checks that span options:
 * the action against --remove and --move, scan modes against targets, and standard input standing
 * alone. Help and version are found before all of this, so they win over everything else; yesNo
 * and linkLevel read the clamscan-style values shared by several options.
 */
#include "vodazedad/scan/scanner_options.h"

#include "common/program_arguments.h"

namespace vz::scan {

namespace {

// Ids that the table ties to spellings and that the switch in parseScannerOptions dispatches on.
// Help, Version, InfectedOnly, Quiet, NoSummary, Json and Action are read through has or last
// after the walk, and StandardOutput is accepted but read nowhere.
enum Id {
    Help = 1, Version, Memory, System, EntireSystem, HardDrives, Removable, Cds, InfectedOnly, Quiet, NoSummary, Json,
    Exclude, ExcludeDir, Action, Recursive, Remove, StandardOutput, Bell, Log, FileList, Move, Copy, MaxFileSize, MaxScanSize,
    CrossFs, FollowDirLinks, FollowFileLinks, AllMatch, DetectPua,
};

// Each row gives the id, the long spelling, the short letter (0 when there is none) and whether a
// value is taken. An Optional row may come without a value, which yesNo and linkLevel read as yes
// and level 2. Every Required row's value is dereferenced without a check in parseScannerOptions.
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
    { Move, "move", 0, arguments::Value::Required },
    { Copy, "copy", 0, arguments::Value::Required },
    { MaxFileSize, "max-filesize", 0, arguments::Value::Required },
    { MaxScanSize, "max-scansize", 0, arguments::Value::Required },
    { CrossFs, "cross-fs", 0, arguments::Value::Optional },
    { FollowDirLinks, "follow-dir-symlinks", 0, arguments::Value::Optional },
    { FollowFileLinks, "follow-file-symlinks", 0, arguments::Value::Optional },
    { AllMatch, "allmatch", 'a', arguments::Value::Optional },
    { DetectPua, "detect-pua", 0, arguments::Value::Optional },
};

// clamscan's yes/no values; nothing when the text is neither.
std::optional<bool> yesNo(const std::optional<std::string>& value)
{
    // An absent value (the option alone, as in --remove) and an empty text both count as yes, so
    // --cross-fs and --cross-fs= mean the same. Any text other than yes, 1, no or 0, such as
    // maybe, gives nothing, and the caller refuses it.
    if (!value || value->empty() || *value == "yes" || *value == "1")
        return true;
    if (*value == "no" || *value == "0")
        return false;
    return std::nullopt;
}

// clamscan's link levels: 0 never, 1 named targets only, 2 always; alone: always.
std::optional<int> linkLevel(const std::optional<std::string>& value)
{
    // The option alone means level 2; a text is accepted only as one of the three digits, so an
    // empty text, 3 or 02 gives nothing.
    if (!value)
        return 2;
    // The single digit becomes its number by subtracting the character '0': "1" gives 1.
    if (*value == "0" || *value == "1" || *value == "2")
        return (*value)[0] - '0';
    return std::nullopt;
}

} // namespace

ParsedScannerOptions parseScannerOptions(const std::vector<std::string>& args)
{
    // Help and version are given whatever else is on the line.
    for (const auto& a : args) {
        // Words after "--" are operands, so a path spelled --help there is scanned rather than
        // taken as the help switch.
        if (a == "--")
            break;
        // Checked before arguments::parse so that help or version is given even when another word
        // is malformed, as in --help --max-filesize=lots. The first of them met decides, so -V
        // --help gives the version.
        if (a == "--help" || a == "-h" || a == "--version" || a == "-V") {
            ScannerOptions o;
            o.kind = a == "--help" || a == "-h" ? ScannerOptions::Kind::Help : ScannerOptions::Kind::Version;
            return { o, {} };
        }
    }
    auto outcome = arguments::parse(args, Options, "vodazedad-scan");
    // A failed parse returns the parser's own error text and no options.
    if (!outcome.parsed)
        return { std::nullopt, outcome.error };
    const arguments::Parsed& p = *outcome.parsed;
    ScannerOptions o;
    // A short letter inside a bundle such as -ih is not matched by the scan above, so it is found
    // here after parsing; Help wins over Version when both are in the bundle.
    if (p.has(Help) || p.has(Version)) { // bundled: "-ih"
        o.kind = p.has(Help) ? ScannerOptions::Kind::Help : ScannerOptions::Kind::Version;
        return { o, {} };
    }
    // Counts every scan-mode option met, repeats included, so --cds --cds counts 2 and is refused
    // by the check after the walk; the last mode met sets kind and command.
    int modes = 0;
    for (const auto& given : p.options) {
        // Shared by the five scan commands: it marks the run as a command and counts it as one
        // mode.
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
            // An empty text such as --exclude= is refused. Otherwise the pattern goes to the
            // folder list for --exclude-dir and to the file list for --exclude, in the order
            // given.
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a pattern" };
            (given.id == ExcludeDir ? o.exclusions.folders : o.exclusions.files).push_back(*given.value);
            break;
        // yesNo gives true for the option alone, yes, 1 or an empty text, and these change
        // nothing; no and any malformed text are both refused with the same message.
        case Recursive:
            // Folders are always scanned with all their sub-folders.
            if (yesNo(given.value) != true)
                return { std::nullopt, "folders are always scanned with all their sub-folders: --recursive=no is not offered" };
            break;
        // --remove alone or =yes sets action 2, the same number --action=delete gives. --remove=no
        // leaves the action unset, so the stored Action setting still applies.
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
            // A repeated --log keeps only the last file name, while --file-list adds one list file
            // each time it appears.
            o.logFile = *given.value;
            break;
        case FileList:
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a file name" };
            o.fileLists.push_back(*given.value);
            break;
        case Bell: o.bell = true; break;
        case Move:
        case Copy:
            // The folder is checked here only for being non-empty; a repeated --move or --copy
            // keeps the last folder.
            if (given.value->empty())
                return { std::nullopt, given.spelled + " needs a folder" };
            (given.id == Move ? o.moveTo : o.copyTo) = *given.value;
            break;
        case MaxFileSize:
        case MaxScanSize: {
            // parseSize decides what counts as a size. When it gives nothing, the text is refused
            // with a message whose example uses the option's own spelling, e.g.
            // --max-scansize=25M.
            auto size = parseSize(*given.value);
            if (!size)
                return { std::nullopt, given.spelled + ": \"" + *given.value + "\" is not a size: give bytes, or a number with K or M (" + given.spelled
                        + "=25M), at most 4095M" };
            (given.id == MaxFileSize ? o.limits.maxFileSize : o.limits.maxScanSize) = *size;
            break;
        }
        case CrossFs:
        case AllMatch:
        case DetectPua: {
            // One reading serves three flags: the nested choice stores the result in
            // crossFileSystems, allMatch or detectPua by id, and a later occurrence overwrites an
            // earlier one.
            auto yes = yesNo(given.value);
            if (!yes)
                return { std::nullopt, given.spelled + " takes yes or no" };
            (given.id == CrossFs ? o.crossFileSystems : given.id == AllMatch ? o.allMatch : o.detectPua) = *yes;
            break;
        }
        case FollowDirLinks:
        case FollowFileLinks: {
            // The value may be absent here, and linkLevel then gives 2 (always follow); a later
            // occurrence overwrites an earlier one.
            auto level = linkLevel(given.value);
            if (!level)
                return { std::nullopt, given.spelled + " takes 0 (never), 1 (only targets named) or 2 (always)" };
            (given.id == FollowDirLinks ? o.followFolderLinks : o.followFileLinks) = *level;
            break;
        }
        // The options read after the walk, and --stdout, which is read nowhere, land here.
        default: break;
        }
    }
    // Only the last --action counts. Because it is read after the walk, it replaces the 2 that
    // --remove stored, whichever came first on the line. The numbers are 0 clean, 1 quarantine, 2
    // delete and 3 none.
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
        // Refused only when the last --remove reads as yes and the action is not delete. --remove
        // --action=none fails, while --remove --action=delete and --remove=no --action=clean pass.
        if (p.has(Remove) && yesNo(p.last(Remove)) == true && o.action != 2)
            return { std::nullopt, "--remove and --action=" + *action + " ask for different things" };
    }
    // A move takes the place of the action: both cannot be asked for.
    if (!o.moveTo.empty()) {
        // action is optional, so the test is whether it was set at all: --action=clean stores 0
        // and still counts. The message names --action when that was given, else --remove, the
        // only other source of an action.
        if (p.has(Action) || o.action)
            return { std::nullopt, "--move and " + std::string(p.has(Action) ? "--action" : "--remove") + " ask for different things: a moved file is not acted on otherwise" };
        // --copy is refused only together with --move; --copy alone is kept along with whatever
        // action was asked for.
        if (!o.copyTo.empty())
            return { std::nullopt, "give one of --move and --copy" };
    }
    // --quiet lists less than -i, in whichever order they come.
    if (p.has(Quiet))
        o.listing = Listing::Quiet;
    else if (p.has(InfectedOnly))
        o.listing = Listing::Infected;
    // Presence alone decides these two, however often they are repeated.
    o.summary = !p.has(NoSummary);
    o.json = p.has(Json);
    // Set only by a "-" operand, and it is never added to paths.
    bool standardInput = false;
    for (std::size_t i = 0; i < p.operands.size(); ++i) {
        const std::string& operand = p.operands[i];
        // Only a "-" before the "--" separator means standard input. From index afterDashes on,
        // "-" is kept as a path like any other operand, so vodazedad-scan -- - scans a file named
        // "-".
        if (operand == "-" && i < p.afterDashes)
            standardInput = true;
        else
            o.paths.push_back(operand);
    }
    // File lists count as targets on their own; their contents are not read here, so an empty list
    // file still passes the checks below.
    const bool lists = !o.fileLists.empty();
    // The checks run in this order, so two modes together with a path get the two-modes message.
    // --cds /media fails at the next check, and - with a path fails at the standard-input check.
    if (modes > 1)
        return { std::nullopt, "give one of --memory, --system, --entire-system, --hard-drives, --removable, --cds" };
    if (modes == 1 && (!o.paths.empty() || standardInput || lists))
        return { std::nullopt, "targets cannot be given together with a scan command option" };
    if (standardInput) {
        if (!o.paths.empty() || lists)
            return { std::nullopt, "\"-\" (standard input) is scanned on its own, without other targets" };
        // Reached only with no mode, since a mode with "-" is refused above, so kind changes from
        // the default Paths to StandardInput.
        o.kind = ScannerOptions::Kind::StandardInput;
    }
    if (modes == 0 && o.paths.empty() && !standardInput && !lists)
        return { std::nullopt, "nothing to scan: name files or folders, or a scan command option (see 'vodazedad-scan --help')" };
    // A run with paths or file lists and no mode keeps kind Paths, the default.
    return { o, {} };
}

std::string scannerUsage()
{
    // Every option in the table is described here, and the text also states the exit statuses
    // scannerExitStatus gives. A change to the table or to the checks above needs the matching
    // change in this text.
    return "Usage: vodazedad-scan [OPTION]... TARGET...\n"
           "  or:  vodazedad-scan [OPTION]... --entire-system|--hard-drives|--removable|--cds|--system\n"
           "  or:  vodazedad-scan [OPTION]... -\n"
           "  or:  vodazedad-scan --memory | --version | --help\n"
           "\n"
           "Scans files and folders on demand with the scan engine of the installation folder\n"
           "(the folder this program lies in, unless the registry names another) and writes the\n"
           "scan report, the scan log (Reports/index.dat), the infection log (Reports/viridx.dat)\n"
           "and, for quarantined files, the quarantine index (Reports/qtidx.dat).\n"
           "Each file is listed on standard output as it is done:\n"
           "  PATH: OK                              nothing found\n"
           "  PATH: NAME FOUND (what was done)      an infection\n"
           "  PATH: REASON ERROR                    the file could not be tested\n"
           "  PATH: REASON                          a target left alone (a pseudo file system,\n"
           "                                        a link not followed), no error\n"
           "then a summary (with \"Not tested whole\" and \"Not scanned\" lines when there were\n"
           "such files or targets). Control characters, backslashes and bytes that are not\n"
           "UTF-8 in names are shown escaped (\\n, \\t, \\\\, \\x1b, ...).\n"
           "\n"
           "Targets:\n"
           "  TARGET...          files and folders; folders are scanned with all their sub-folders\n"
           "                     (links met in them are followed only when asked). A target that is\n"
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
           "The walk of a scan command stays on each drive's file system; the walk of a folder\n"
           "named enters the file systems mounted in it (see --cross-fs).\n"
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
           "                     not_tested_whole, not_scanned, records_not_written, aborted,\n"
           "                     scan_time_seconds, report) and \"findings\", one object per\n"
           "                     infected or untested file\n"
           "                     or target left alone with path, virus, result (quarantined,\n"
           "                     cleaned, deleted, moved, left, error, skipped), action (what was\n"
           "                     done, or the reason) and code (the report record's code).\n"
           "                     A byte of a name that is not UTF-8 is written as \\udcNN.\n"
           "  -l, --log=FILE     append the listing and summary to FILE as well (a symbolic link\n"
           "                     there is refused)\n"
           "  --bell             ring the terminal's bell for each infection\n"
           "\n"
           "Options spelled as in clamscan:\n"
           "  -r, --recursive    accepted and changes nothing: folders are always scanned whole\n"
           "  --remove[=yes|no]  the same as --action=delete\n"
           "  --move=DIR         move each infected file into the folder DIR instead of the\n"
           "                     action (not together with --action or --remove): not into the\n"
           "                     quarantine, so it cannot be restored from there. The report\n"
           "                     records it as removed, \"File moved to DIR/NAME\"\n"
           "  --copy=DIR         copy each infected file into the folder DIR, then carry out the\n"
           "                     action as usual (the stored one is quarantine unless changed;\n"
           "                     add --action=none to leave the file in place as clamscan does).\n"
           "                     The report adds \"Copied to DIR/NAME\" to what was done.\n"
           "                     In DIR a file keeps its name; a name already taken gets .001,\n"
           "                     .002, ... DIR must be an existing folder\n"
           "  --max-filesize=N   files larger than N are not tested whole. N: bytes, or a number\n"
           "                     with K or M (25M), at most 4095M; 0 is the most the engine takes\n"
           "  --max-scansize=N   at most N (as above) is taken from one file and what it contains.\n"
           "                     Both hold for this scan only and are never stored; without them\n"
           "                     the engine settings (QelAv.SCH of the installation folder)\n"
           "                     decide. With limits of its own the scan starts an engine of its\n"
           "                     own rather than use the shared one. A file over a limit is\n"
           "                     listed as OK and counted as \"Not tested whole\" in the summary,\n"
           "                     never as ERROR\n"
           "  --cross-fs[=yes|no]\n"
           "                     yes (the default): a walk enters the other file systems\n"
           "                     mounted in the folders named; no: it stays on the file system\n"
           "                     of each folder named. Scan commands (--entire-system, ...)\n"
           "                     always stay on each drive. Pseudo file systems (proc, sysfs,\n"
           "                     cgroup, devpts, debugfs, ...) are never entered; one named as a\n"
           "                     target is listed as not scanned, and is no error\n"
           "  --follow-dir-symlinks[=0|1|2]\n"
           "                     symbolic links to folders: 0 never followed (a link named as a\n"
           "                     target is listed as not followed, no error); 1 (the default)\n"
           "                     followed only when named as a target; 2 (also the option\n"
           "                     alone) followed in folders too. A folder is walked once however\n"
           "                     many links lead to it\n"
           "  --follow-file-symlinks[=0|1|2]\n"
           "                     symbolic links to files, with the same levels. A file reached\n"
           "                     through a link is acted on and recorded by its real path\n"
           "  -a, --allmatch[=yes|no]\n"
           "                     accepted; the engine answers one detection per file, so each\n"
           "                     infected file is listed once, with the first signature found\n"
           "  --detect-pua[=yes|no]\n"
           "                     accepted; this engine has no detection of potentially unwanted\n"
           "                     applications, so nothing changes (said once on standard error)\n"
           "  --stdout           accepted and changes nothing: the listing is on standard output\n"
           "A malformed value (--max-filesize=lots, --cross-fs=maybe) is an error: exit status 2.\n"
           "\n"
           "  -V, --version      program, engine and definitions versions, signature count\n"
           "  -h, --help         this text\n"
           "\n"
           "Ctrl-C or SIGTERM stops the scan; what was found so far is recorded.\n"
           "On a terminal a progress line is shown on standard error.\n"
           "\n"
           "Exit status: 0 nothing found; 1 infections found; 2 otherwise when something went\n"
           "wrong: a file could not be tested, a target is missing (the others are scanned), a\n"
           "record could not be written, the scan was stopped, or the scan could not run (a\n"
           "malformed option, --move or --copy naming no folder). A file over the size limits,\n"
           "a pseudo file system or a link not followed is no such thing.\n"
           "\n"
           "Environment: VODAZEDAD_REGISTRY_DIR relocates the registry hives (settings and\n"
           "statistics; else the user's are in $XDG_CONFIG_HOME/vodazedad, by default\n"
           "~/.config/vodazedad); VODAZEDAD_RUNTIME_DIR the runtime folder where the guard\n"
           "service is told which folders are being scanned.\n";
}

int scannerExitStatus(const ScanVerdict& v)
{
    // Infections take precedence: a scan that found 3 infections and was then stopped with Ctrl-C
    // still ends with 1, not 2.
    if (v.infections > 0)
        return 1;
    // Any one problem count above zero, or an abort, gives 2; all of them at zero gives 0.
    return v.warnings > 0 || v.aborted || v.recordsNotWritten > 0 || v.missingTargets > 0 ? 2 : 0;
}

} // namespace vz::scan
